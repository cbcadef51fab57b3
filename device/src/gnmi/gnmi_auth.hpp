// Authentication of every gNMI call: the username and password metadata, checked
// against the state directory's passwd and with the login backoff of SSH (per user of
// passwd; per source address where the source is not loopback, or when told to). A
// call without them, with a wrong pair, or inside a backoff window ends with the same
// UNAUTHENTICATED after the same work, so that a refusal tells nothing of the name; a
// pair already accepted on the call's connection passes inside a window too. The
// password is never logged or kept.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/dev_auth.hpp"

namespace octdev::gnmi {

class PasswdAuth {
public:
    // backoff_base: the first refusal window (s) after repeated failures, as for SSH.
    PasswdAuth(std::string state_dir, double backoff_base, bool backoff_loopback = false);
    // OK and *user for a call whose credentials pass.
    grpc::Status check(const grpc::ServerContextBase &ctx, std::string *user);
    // The connection ("HOST|PORT") is gone: its accepted pairs no longer pass a window.
    void forget_connection(const std::string &conn);

private:
    enum class Recall { No, Yes, OnThisConnection };
    Recall recall(const std::string &user, const std::string &digest, const std::string &conn);
    void remember(const std::string &user, const std::string &digest, const std::string &conn);

    // A crypt(3) check costs milliseconds, and gNMI authenticates every call: a pair that
    // passed is remembered as a keyed hash (never the password) while passwd is unchanged.
    struct Passed {
        std::string digest;
        int64_t mtime_ns = 0;
        int64_t size = 0;
        uint64_t inode = 0;
        std::set<std::string> conns; // connections it passed on (bounded)
    };
    std::string dir_;
    std::string key_; // random per process
    std::mutex mutex_;
    std::map<std::string, Passed> passed_;
    LoginBackoff backoff_;
};

} // namespace octdev::gnmi
