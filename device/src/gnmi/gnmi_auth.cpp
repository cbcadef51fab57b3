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

std::string hmac(const std::string &key, const std::string &user, const std::string &password) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    std::string msg = user + '\0' + password;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(msg.data()), msg.size(),
         out, &len);
    OPENSSL_cleanse(msg.data(), msg.size());
    return std::string(reinterpret_cast<char *>(out), len);
}

bool passwd_stat(const std::string &dir, int64_t *mtime, int64_t *size, uint64_t *inode) {
    struct stat st {};
    if (stat((dir + "/passwd").c_str(), &st) != 0) return false;
    *mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    *size = st.st_size;
    *inode = st.st_ino;
    return true;
}

std::string value_of(const std::multimap<grpc::string_ref, grpc::string_ref> &md, const char *key) {
    auto it = md.find(key);
    return it == md.end() ? "" : std::string(it->second.data(), it->second.size());
}

// The source address of a call for the backoff; gRPC's peer text when it is none.
std::string peer_host(const std::string &peer) {
    std::string host, port;
    return split_peer(peer, &host, &port) ? host : peer;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

PasswdAuth::PasswdAuth(std::string state_dir, double backoff_base)
    : dir_(std::move(state_dir)), key_(32, '\0'), backoff_(backoff_base) {
    RAND_bytes(reinterpret_cast<unsigned char *>(key_.data()), int(key_.size()));
}

bool PasswdAuth::verify(const std::string &user, const std::string &password) {
    Passed now;
    if (!passwd_stat(dir_, &now.mtime_ns, &now.size, &now.inode)) return false;
    now.digest = hmac(key_, user, password);
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = passed_.find(user);
        if (it != passed_.end() && it->second.mtime_ns == now.mtime_ns && it->second.size == now.size &&
            it->second.inode == now.inode && it->second.digest.size() == now.digest.size() &&
            CRYPTO_memcmp(it->second.digest.data(), now.digest.data(), now.digest.size()) == 0)
            return true;
    }
    if (!auth_password_ok(dir_, user, password)) return false;
    std::lock_guard<std::mutex> g(mutex_);
    if (passed_.size() >= kMaxPassed) passed_.clear();
    passed_[user] = now;
    return true;
}

grpc::Status PasswdAuth::check(const grpc::ServerContextBase &ctx, std::string *user) {
    const auto &md = ctx.client_metadata();
    *user = value_of(md, "username");
    std::string password = value_of(md, "password");
    const std::string source = peer_host(ctx.peer());
    grpc::Status refused(grpc::StatusCode::UNAUTHENTICATED,
                         "a username and password of the device's passwd are required");
    if (user->empty() || password.empty()) return refused;
    if (!backoff_.allowed(*user, source, now())) {
        OPENSSL_cleanse(password.data(), password.size());
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "too many failed logins: try again later");
    }
    bool ok = verify(*user, password);
    OPENSSL_cleanse(password.data(), password.size());
    if (!ok) {
        backoff_.failed(*user, source, now());
        return refused;
    }
    backoff_.succeeded(*user, source);
    return grpc::Status::OK;
}

} // namespace octdev::gnmi
