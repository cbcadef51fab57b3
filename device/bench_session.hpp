// A plain NETCONF 1.1 session on the device's UNIX socket for the benchmarks: replies read
// as bytes (the device's time, not a client library's parse), or as whole messages when
// notifications come in between.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

class RawSession {
public:
    RawSession() = default;
    RawSession(const RawSession &) = delete;
    RawSession &operator=(const RawSession &) = delete;
    ~RawSession() {
        if (fd_ >= 0) close(fd_);
    }
    // Connects (again, if it was) and exchanges hellos; false when the device does not answer.
    bool open(const std::string &path) {
        if (fd_ >= 0) close(fd_);
        buf_.clear();
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return false;
        const std::string hello = "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>"
                                  "urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>]]>]]>";
        if (!send_all(hello)) return false;
        size_t at = 0;
        while ((at = buf_.find("]]>]]>")) == std::string::npos)
            if (!fill()) return false;
        buf_.erase(0, at + 6);
        return true;
    }
    int fd() const { return fd_; }

    // Sends one RPC in a chunk and reads the reply's bytes up to its end-of-chunks mark;
    // *bytes is its size. False on an rpc-error. For sessions that get no notifications.
    bool rpc(const std::string &body, size_t *bytes = nullptr) {
        buf_.clear();
        if (!send_rpc(body) || !read_until("\n##\n")) return false;
        if (bytes) *bytes = buf_.size();
        return buf_.find("<rpc-error") == std::string::npos;
    }
    // The last reply of rpc(), framing included.
    const std::string &reply() const { return buf_; }

    // One RPC, then its reply as a whole message (notifications before it are skipped);
    // false on an rpc-error.
    bool call(const std::string &body) {
        if (!send_rpc(body)) return false;
        std::string &m = msg_;
        do {
            if (!next(&m)) return false;
        } while (m.find("<rpc-reply") == std::string::npos);
        return m.find("<rpc-error") == std::string::npos;
    }
    // The reply call() read last.
    const std::string &last_message() const { return msg_; }
    // The next whole message (chunks joined).
    bool next(std::string *msg) {
        msg->clear();
        for (;;) {
            while (buf_.size() < 4 || buf_.find('\n', 2) == std::string::npos)
                if (!fill()) return false;
            if (!buf_.compare(0, 4, "\n##\n")) {
                buf_.erase(0, 4);
                return true;
            }
            size_t nl = buf_.find('\n', 2);
            size_t len = std::strtoull(buf_.c_str() + 2, nullptr, 10);
            while (buf_.size() < nl + 1 + len)
                if (!fill()) return false;
            msg->append(buf_, nl + 1, len);
            buf_.erase(0, nl + 1 + len);
        }
    }
    bool has_buffered() const { return !buf_.empty(); }

private:
    bool send_rpc(const std::string &body) {
        std::string msg = "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\">" + body + "</rpc>";
        return send_all("\n#" + std::to_string(msg.size()) + "\n" + msg + "\n##\n");
    }
    bool send_all(const std::string &s) {
        for (size_t done = 0; done < s.size();) {
            ssize_t n = write(fd_, s.data() + done, s.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool fill() {
        char chunk[1 << 16];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    bool read_until(const char *mark) {
        size_t len = std::strlen(mark);
        while (buf_.size() < len || buf_.compare(buf_.size() - len, len, mark) != 0)
            if (!fill()) return false;
        return true;
    }
    int fd_ = -1;
    std::string buf_, msg_;
};

// An edit-config of running with config as the body of <config>; declare_nc declares the
// nc: prefix there for nc:operation attributes inside.
inline std::string edit_rpc(const std::string &config, bool declare_nc = false) {
    return std::string("<edit-config><target><running/></target><config") +
           (declare_nc ? " xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"" : "") + ">" + config +
           "</config></edit-config>";
}

} // namespace bench
