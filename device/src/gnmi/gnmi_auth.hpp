// Authentication of every gNMI call: the username and password metadata, checked
// against the state directory's passwd (as SSH password logins are). A call without
// them, or with a wrong pair, ends with UNAUTHENTICATED; the password is consumed
// here (the handlers never see it) and never logged.
#pragma once

#include <grpcpp/security/auth_metadata_processor.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace octdev::gnmi {

class PasswdAuth : public grpc::AuthMetadataProcessor {
public:
    explicit PasswdAuth(std::string state_dir);
    bool IsBlocking() const override { return true; }
    grpc::Status Process(const InputMetadata &md, grpc::AuthContext *context, OutputMetadata *consumed,
                         OutputMetadata *response) override;

private:
    bool verify(const std::string &user, const std::string &password);

    // A crypt(3) check costs milliseconds, and gNMI authenticates every call: a pair that
    // passed is remembered as a keyed hash (never the password) while passwd is unchanged.
    struct Passed {
        std::string digest;
        int64_t mtime_ns = 0;
        int64_t size = 0;
        uint64_t inode = 0;
    };
    std::string dir_;
    std::string key_; // random per process
    std::mutex mutex_;
    std::map<std::string, Passed> passed_;
};

} // namespace octdev::gnmi
