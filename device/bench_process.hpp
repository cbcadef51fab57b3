// A device process for the benchmarks, on a state directory of its own with its NETCONF
// socket inside: started, waited for, measured (/proc), stopped and cleared away; the
// benchmarks' password hash and a free loopback port for its other endpoints.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_session.hpp"

namespace bench {

// A new directory /tmp/NAME-XXXXXX; empty when it cannot be made.
inline std::string temp_dir(const std::string &name) {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

// The crypt(3) hash of the benchmarks' password "bench-password", for a passwd line;
// empty when openssl cannot be run.
inline std::string password_hash() {
    FILE *p = popen("printf %s bench-password | openssl passwd -6 -stdin", "r");
    if (!p) return "";
    char buf[512] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A loopback TCP port free at the moment of the call.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

struct DeviceProcess {
    std::string dir, sock;
    std::vector<std::string> extra_args; // after --state-dir and --unix
    pid_t pid = -1;

    // Starts the device on dir and waits until a session's hello is answered (at most
    // 120 s, less if the device exits); that session is *keep's if given, else closed.
    bool start(const char *binary, RawSession *keep = nullptr) {
        if (dir.empty()) return false;
        sock = dir + "/netconf.sock";
        unlink(sock.c_str());
        std::vector<std::string> args = {binary, "--state-dir", dir, "--unix", sock};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            execv(binary, argv.data());
            _exit(127);
        }
        for (int i = 0; i < 120000; ++i) {
            RawSession probe;
            if ((keep ? keep : &probe)->open(sock)) return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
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
    // Stops the device and removes its state directory.
    void stop_and_remove() {
        stop();
        if (!dir.empty()) std::filesystem::remove_all(dir);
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
