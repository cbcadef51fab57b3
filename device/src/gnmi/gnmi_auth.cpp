// The per-call credentials check of the gNMI server.
#include "gnmi/gnmi_auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <chrono>

#include "gnmi/gnmi_peer.hpp"

namespace octdev::gnmi {

namespace {

constexpr size_t kMaxPassed = 256; // remembered pairs; the table is cleared when full

// The zero byte marks where the user ends: without it, "ab" with "c" and "a" with "bc" would give
// the same hash.
std::string hmac(const std::string &key, const std::string &user, const std::string &password) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    std::string msg = user + '\0' + password;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(msg.data()), msg.size(),
         out, &len);
    OPENSSL_cleanse(msg.data(), msg.size());
    return std::string(reinterpret_cast<char *>(out), len);
}

// Modification time, size and inode together stand for the version of passwd: editing the file or
// replacing it by a rename changes at least one in practice.
bool passwd_stat(const std::string &dir, int64_t *mtime, int64_t *size, uint64_t *inode) {
    struct stat st {};
    if (stat((dir + "/passwd").c_str(), &st) != 0) return false;
    *mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    *size = st.st_size;
    *inode = st.st_ino;
    return true;
}

std::string value_of(const std::multimap<grpc::string_ref, grpc::string_ref> &md, const char *key) {
    // A missing key reads as an empty string, which check refuses just like an empty value.
    auto it = md.find(key);
    return it == md.end() ? "" : std::string(it->second.data(), it->second.size());
}

// "HOST|PORT" of a gRPC peer, and its host (gRPC's peer text when it names no address).
std::string peer_conn(const std::string &peer, std::string *host) {
    std::string port;
    if (!split_peer(peer, host, &port)) *host = peer;
    return *host + "|" + port;
}

// Uses the steady clock, so setting the system time neither shortens nor stretches a refusal
// window.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr size_t kMaxConnsPerPair = 64; // connections remembered per pair; cleared when full

} // namespace

PasswdAuth::PasswdAuth(std::string state_dir, double backoff_base, bool backoff_loopback)
    : dir_(std::move(state_dir)), key_(32, '\0'), backoff_(backoff_base, backoff_loopback) {
    RAND_bytes(reinterpret_cast<unsigned char *>(key_.data()), int(key_.size()));
}

PasswdAuth::Recall PasswdAuth::recall(const std::string &user, const std::string &digest, const std::string &conn) {
    Passed now;
    if (!passwd_stat(dir_, &now.mtime_ns, &now.size, &now.inode)) return Recall::No;
    std::lock_guard<std::mutex> g(mutex_);
    auto it = passed_.find(user);
    if (it == passed_.end() || it->second.mtime_ns != now.mtime_ns || it->second.size != now.size ||
        it->second.inode != now.inode || it->second.digest.size() != digest.size() ||
        CRYPTO_memcmp(it->second.digest.data(), digest.data(), digest.size()) != 0)
        return Recall::No;
    return it->second.conns.count(conn) ? Recall::OnThisConnection : Recall::Yes;
}

void PasswdAuth::remember(const std::string &user, const std::string &digest, const std::string &conn) {
    Passed p;
    if (!passwd_stat(dir_, &p.mtime_ns, &p.size, &p.inode)) return;
    std::lock_guard<std::mutex> g(mutex_);
    auto it = passed_.find(user);
    if (it != passed_.end() && it->second.digest == digest && it->second.mtime_ns == p.mtime_ns &&
        it->second.size == p.size && it->second.inode == p.inode) {
        if (it->second.conns.size() >= kMaxConnsPerPair) it->second.conns.clear();
        it->second.conns.insert(conn);
        return;
    }
    if (passed_.size() >= kMaxPassed) passed_.clear();
    p.digest = digest;
    p.conns.insert(conn);
    passed_[user] = std::move(p);
}

void PasswdAuth::forget_connection(const std::string &conn) {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto &[user, p] : passed_) p.conns.erase(conn);
}

grpc::Status PasswdAuth::check(const grpc::ServerContextBase &ctx, std::string *user) {
    const auto &md = ctx.client_metadata();
    *user = value_of(md, "username");
    std::string password = value_of(md, "password");
    std::string source;
    const std::string conn = peer_conn(ctx.peer(), &source);
    grpc::Status refused(grpc::StatusCode::UNAUTHENTICATED,
                         "a username and password of the device's passwd are required");
    if (user->empty() || password.empty()) return refused;
    std::string digest = hmac(key_, *user, password);
    bool allowed = backoff_.allowed(*user, source, now());
    Recall r = recall(*user, digest, conn);
    if (r == Recall::OnThisConnection || (r == Recall::Yes && allowed)) {
        OPENSSL_cleanse(password.data(), password.size());
        if (r == Recall::Yes) {
            backoff_.succeeded(*user, source);
            remember(*user, digest, conn);
        }
        return grpc::Status::OK;
    }
    // inside a window the check runs all the same, its outcome ignored: every refusal
    // costs one crypt(3) hash and reads the same
    bool known = false;
    bool ok = auth_password_ok(dir_, *user, password, &known);
    OPENSSL_cleanse(password.data(), password.size());
    if (!allowed) return refused;
    if (!ok) {
        backoff_.failed(*user, source, now(), known);
        return refused;
    }
    backoff_.succeeded(*user, source);
    remember(*user, digest, conn);
    return grpc::Status::OK;
}

} // namespace octdev::gnmi
