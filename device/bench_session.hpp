// What the device benchmarks share: a plain NETCONF 1.1 session on the UNIX socket that
// reads replies as bytes (the device's time, not a client library's parse), and a device
// process on a state directory of its own.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

class RawSession {
public:
    bool open(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return false;
        const std::string hello = "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>"
                                  "urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>]]>]]>";
        return send_all(hello) && read_until("]]>]]>");
    }
    RawSession() = default;
    RawSession(const RawSession &) = delete;
    RawSession &operator=(const RawSession &) = delete;
    ~RawSession() {
        if (fd_ >= 0) close(fd_);
    }
    // Sends one RPC in a chunk and reads the reply; *bytes is its size. False on an rpc-error.
    bool rpc(const std::string &body, size_t *bytes = nullptr) {
        std::string msg = "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\">" + body + "</rpc>";
        std::string framed = "\n#" + std::to_string(msg.size()) + "\n" + msg + "\n##\n";
        buf_.clear();
        if (!send_all(framed) || !read_until("\n##\n")) return false;
        if (bytes) *bytes = buf_.size();
        return buf_.find("<rpc-error") == std::string::npos;
    }
    const std::string &reply() const { return buf_; }

private:
    bool send_all(const std::string &s) {
        for (size_t done = 0; done < s.size();) {
            ssize_t n = write(fd_, s.data() + done, s.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool read_until(const char *mark) {
        char chunk[1 << 16];
        size_t len = std::strlen(mark);
        while (buf_.size() < len || buf_.compare(buf_.size() - len, len, mark) != 0) {
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }
    int fd_ = -1;
    std::string buf_;
};

inline std::string edit_rpc(const std::string &config) {
    return "<edit-config><target><running/></target><config>" + config + "</config></edit-config>";
}

// A device process on dir, its socket inside it.
struct DeviceProcess {
    std::string dir, sock;
    pid_t pid = -1;

    // Starts the device and waits until a session's hello is answered (at most 120 s).
    bool start(const char *binary) {
        sock = dir + "/netconf.sock";
        unlink(sock.c_str());
        pid = fork();
        if (pid == 0) {
            execl(binary, binary, "--state-dir", dir.c_str(), "--unix", sock.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 120000; ++i) {
            RawSession s;
            if (s.open(sock)) return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void stop(int sig = SIGTERM) {
        if (pid <= 0) return;
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // A field of /proc/PID/status in MiB (VmRSS, VmHWM).
    double status_mib(const char *field) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind(field, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
        return 0;
    }
    // Resets the peak RSS to the current RSS.
    void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
};

} // namespace bench
