// The device's credentials (passwd, authorized_keys, private key files) and the login backoff.
#include "core/dev_auth.hpp"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Constant-time comparison of two texts of possibly different length.
bool same_text(const std::string &a, const std::string &b) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

bool auth_write_private(const std::string &dir, const std::string &name, const std::string &text, std::string *error) {
    // a key in use is a key written, even where the directory's flush failed: the next
    // start finds it or makes a new one
    return file_replace(dir, name, text, error) != Replaced::No;
}

bool auth_has_credentials(const std::string &dir) {
    return exists(dir + "/passwd") || exists(dir + "/authorized_keys");
}

namespace {

std::atomic<uint64_t> g_hashes{0};

// The setting of the stand-in hash when passwd holds none: SHA-512 crypt, default cost.
constexpr const char *kStandInSetting = "$6$Kq3vRzW8pLx2TfNa";

// A modern crypt(3) hash: "$id$...".
bool usable_hash(const std::string &h) { return !h.empty() && h[0] == '$'; }

bool hash_matches(const std::string &password, const std::string &hash) {
    auto data = std::make_unique<crypt_data>();
    const char *got = crypt_r(password.c_str(), hash.c_str(), data.get());
    g_hashes.fetch_add(1, std::memory_order_relaxed);
    bool ok = got && got[0] != '*' && same_text(got, hash);
    explicit_bzero(data.get(), sizeof *data);
    return ok;
}

} // namespace

bool auth_password_ok(const std::string &dir, const std::string &user, const std::string &password, bool *known) {
    std::ifstream f(dir + "/passwd");
    std::string line, stand_in;
    bool named = false, ok = false;
    // the whole file is read whoever the user is
    while (std::getline(f, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string hash = line.substr(colon + 1);
        if (!usable_hash(hash)) continue; // only modern crypt(3) hashes
        if (stand_in.empty()) stand_in = hash;
        if (colon != user.size() || line.compare(0, colon, user) != 0) continue;
        named = true;
        ok = hash_matches(password, hash) || ok;
    }
    if (!named) hash_matches(password, stand_in.empty() ? kStandInSetting : stand_in);
    if (known) *known = named;
    return ok;
}

uint64_t auth_hashes_computed() { return g_hashes.load(std::memory_order_relaxed); }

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

bool LoginBackoff::counted(const std::string &source) const {
    in_addr a4{};
    if (inet_pton(AF_INET, source.c_str(), &a4) == 1) return loopback_ || (ntohl(a4.s_addr) >> 24) != 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, source.c_str(), &a6) != 1) return true;
    bool mapped_loopback = IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
    return loopback_ || !(IN6_IS_ADDR_LOOPBACK(&a6) || mapped_loopback);
}

bool LoginBackoff::allowed(const std::string &user, const std::string &source, double now, double *wait) {
    std::lock_guard<std::mutex> g(mutex_);
    double until = 0;
    // The prefixes keep a user and a source of equal text apart; the later end decides.
    for (const std::string &k : {"u:" + user, "s:" + source}) {
        auto it = keys_.find(k);
        if (it != keys_.end()) until = std::max(until, it->second.until);
    }
    if (wait) *wait = until > now ? until - now : 0;
    return until <= now;
}

// Needs mutex_ held. With free_ 3, base_ 1 and max_ 60, the third failure gives a window of 1, the
// fourth 2, the fifth 4, and the ninth reaches 64, cut to 60.
void LoginBackoff::fail_key(const std::string &key, double now) {
    Key &k = keys_[key];
    ++k.failures;
    if (k.failures < free_) return;
    double window = base_;
    for (unsigned i = free_; i < k.failures && window < max_; ++i) window *= 2;
    k.until = now + std::min(window, max_);
}

void LoginBackoff::failed(const std::string &user, const std::string &source, double now, bool known) {
    std::lock_guard<std::mutex> g(mutex_);
    if (known) fail_key("u:" + user, now);
    if (counted(source)) fail_key("s:" + source, now);
    if (keys_.size() > kMaxKeys) prune(now);
}

void LoginBackoff::succeeded(const std::string &user, const std::string &source) {
    std::lock_guard<std::mutex> g(mutex_);
    keys_.erase("u:" + user);
    keys_.erase("s:" + source);
}

size_t LoginBackoff::keys() const {
    std::lock_guard<std::mutex> g(mutex_);
    return keys_.size();
}

// Needs mutex_ held. A key outlives its window by max_, so a failure soon after still lengthens
// the next window.
void LoginBackoff::prune(double now) {
    for (auto it = keys_.begin(); it != keys_.end();)
        it = it->second.until + max_ < now ? keys_.erase(it) : std::next(it);
}

} // namespace octdev
