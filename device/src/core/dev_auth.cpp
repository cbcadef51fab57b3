#include "core/dev_auth.hpp"

#include <crypt.h>
#include <fcntl.h>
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

} // namespace

bool auth_ensure_host_key(const std::string &dir, std::string *path, std::string *error) {
    *path = dir + "/ssh_host_rsa_key";
    if (exists(*path)) return true;
    std::string pem;
    return generate_rsa_pem(&pem, error) && auth_write_private(dir, "ssh_host_rsa_key", pem, error);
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

std::vector<std::pair<std::string, std::string>> auth_listed_keys(const std::string &dir, const std::string &user) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::ifstream f(dir + "/authorized_keys");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::string type, b64, name;
        if (!(words >> type >> b64 >> name) || type[0] == '#' || name != user) continue;
        keys.emplace_back(type, b64);
    }
    return keys;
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
