#include "core/dev_auth.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "store/dev_files.hpp"

namespace octdev {

namespace {

bool exists(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

bool generate_rsa_pem(std::string *pem, std::string *error) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(3072), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || !bio ||
        !PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        *error = "cannot generate the SSH host key";
        return false;
    }
    char *data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    pem->assign(data, static_cast<size_t>(len));
    return true;
}

// Constant-time comparison of two texts of possibly different length.
bool same_text(const std::string &a, const std::string &b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// An Ed25519 or ECDSA key made by libssh, in the form libssh reads back.
bool generate_libssh_key(ssh_keytypes_e type, int bits, std::string *text, std::string *error) {
    ssh_key key = nullptr;
    char *b64 = nullptr;
    bool ok = ssh_pki_generate(type, bits, &key) == SSH_OK &&
              ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &b64) == SSH_OK;
    if (ok) text->assign(b64);
    if (b64) {
        explicit_bzero(b64, std::strlen(b64));
        ssh_string_free_char(b64);
    }
    ssh_key_free(key);
    if (!ok) *error = std::string("cannot generate the SSH host key of type ") + ssh_key_type_to_char(type);
    return ok;
}

} // namespace

bool auth_ensure_host_keys(const std::string &dir, std::vector<std::string> *paths, std::string *error) {
    struct Kind {
        const char *name;
        ssh_keytypes_e type;
        int bits;
    };
    // the RSA key first: a device that had only it keeps it, and gets the others beside
    static const Kind kinds[] = {{"ssh_host_rsa_key", SSH_KEYTYPE_RSA, 3072},
                                 {"ssh_host_ecdsa_key", SSH_KEYTYPE_ECDSA_P256, 256},
                                 {"ssh_host_ed25519_key", SSH_KEYTYPE_ED25519, 0}};
    paths->clear();
    for (const Kind &k : kinds) {
        std::string path = dir + "/" + k.name;
        if (!exists(path)) {
            std::string text;
            bool made = k.type == SSH_KEYTYPE_RSA ? generate_rsa_pem(&text, error)
                                                  : generate_libssh_key(k.type, k.bits, &text, error);
            bool written = made && auth_write_private(dir, k.name, text, error);
            explicit_bzero(text.data(), text.size());
            if (!written) return false;
        }
        paths->push_back(path);
    }
    return true;
}

bool auth_write_private(const std::string &dir, const std::string &name, const std::string &text, std::string *error) {
    // a key in use is a key written, even where the directory's flush failed: the next
    // start finds it or makes a new one
    return file_replace(dir, name, text, error) != Replaced::No;
}

bool auth_has_credentials(const std::string &dir) {
    return exists(dir + "/passwd") || exists(dir + "/authorized_keys");
}

bool auth_password_ok(const std::string &dir, const std::string &user, const std::string &password) {
    std::ifstream f(dir + "/passwd");
    std::string line;
    while (std::getline(f, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || line.compare(0, colon, user) != 0 || colon != user.size()) continue;
        std::string hash = line.substr(colon + 1);
        if (hash.empty() || hash[0] != '$') continue; // only modern crypt(3) hashes
        auto data = std::make_unique<crypt_data>();
        const char *got = crypt_r(password.c_str(), hash.c_str(), data.get());
        bool ok = got && got[0] != '*' && same_text(got, hash);
        explicit_bzero(data.get(), sizeof *data);
        if (ok) return true;
    }
    return false;
}

bool auth_pubkey_ok(const std::string &dir, const std::string &user, ssh_key_struct *key) {
    std::ifstream f(dir + "/authorized_keys");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::string type, b64, name;
        if (!(words >> type >> b64 >> name) || type[0] == '#' || name != user) continue;
        ssh_key listed = nullptr;
        if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &listed) != SSH_OK)
            continue;
        bool same = ssh_key_cmp(listed, key, SSH_KEY_CMP_PUBLIC) == 0;
        ssh_key_free(listed);
        if (same) return true;
    }
    return false;
}

} // namespace octdev

namespace octdev {

namespace {
constexpr size_t kMaxKeys = 4096; // past it, keys whose windows are over are forgotten
}

bool LoginBackoff::allowed(const std::string &user, const std::string &source, double now, double *wait) {
    std::lock_guard<std::mutex> g(mutex_);
    double until = 0;
    for (const std::string &k : {"u:" + user, "s:" + source}) {
        auto it = keys_.find(k);
        if (it != keys_.end()) until = std::max(until, it->second.until);
    }
    if (wait) *wait = until > now ? until - now : 0;
    return until <= now;
}

void LoginBackoff::fail_key(const std::string &key, double now) {
    Key &k = keys_[key];
    ++k.failures;
    if (k.failures < free_) return;
    double window = base_;
    for (unsigned i = free_; i < k.failures && window < max_; ++i) window *= 2;
    k.until = now + std::min(window, max_);
}

void LoginBackoff::failed(const std::string &user, const std::string &source, double now) {
    std::lock_guard<std::mutex> g(mutex_);
    fail_key("u:" + user, now);
    fail_key("s:" + source, now);
    if (keys_.size() > kMaxKeys) prune(now);
}

void LoginBackoff::succeeded(const std::string &user, const std::string &source) {
    std::lock_guard<std::mutex> g(mutex_);
    keys_.erase("u:" + user);
    keys_.erase("s:" + source);
}

void LoginBackoff::prune(double now) {
    for (auto it = keys_.begin(); it != keys_.end();)
        it = it->second.until + max_ < now ? keys_.erase(it) : std::next(it);
}

} // namespace octdev
