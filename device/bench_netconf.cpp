// Speed of the candidate, confirmed commit and notifications at a large datastore, over
// the device's UNIX socket (plain NETCONF 1.1 sessions, replies read as bytes): an edit of
// one node in the candidate plus its commit beside the same edit of running, a
// discard-changes, a confirmed commit's cancel (the rollback of a one-node change), and
// the time from sending an edit of running until a netconf-config-change has reached each
// of 10 subscribed sessions.
//
//   bench_netconf --config FILE.xml [Google Benchmark flags]
// FILE.xml is the body of <config> (tools/gen-oc-config --format xml), loaded once.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string g_config, g_dir, g_sock;
pid_t g_pid = -1;

// A NETCONF 1.1 session on the UNIX socket that reads whole messages as bytes.
class Raw {
public:
    bool open(const std::string &path) {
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
    ~Raw() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    // One rpc, then its reply (notifications before it are skipped); false on an rpc-error.
    bool rpc(const std::string &body) {
        std::string msg = "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\">" + body + "</rpc>";
        if (!send_all("\n#" + std::to_string(msg.size()) + "\n" + msg + "\n##\n")) return false;
        std::string m;
        do {
            if (!next(&m)) return false;
        } while (m.find("<rpc-reply") == std::string::npos);
        return m.find("<rpc-error") == std::string::npos;
    }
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
    bool fill() {
        char chunk[1 << 16];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    bool send_all(const std::string &s) {
        for (size_t done = 0; done < s.size();) {
            ssize_t n = write(fd_, s.data() + done, s.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    int fd_ = -1;
    std::string buf_;
};

Raw *g_main = nullptr;

const char *kNs = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg";

std::string edit(const char *target, const std::string &group, const char *op) {
    return std::string("<edit-config><target><") + target + "/></target><config><telemetry-model-driven xmlns=\"" + kNs +
           "\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><sensor-groups><sensor-group nc:operation=\"" + op +
           "\"><sensor-group-identifier>" + group + "</sensor-group-identifier></sensor-group></sensor-groups>"
           "</telemetry-model-driven></config></edit-config>";
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_EditRunningOneNode(benchmark::State &state) {
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = g_main->rpc(edit("running", "bench-one", "create"));
        state.SetIterationTime(since(t0));
        if (!ok || !g_main->rpc(edit("running", "bench-one", "delete"))) state.SkipWithError("the edit failed");
    }
    state.counters["config_MB"] = static_cast<double>(g_config.size()) / 1e6;
}

void BM_EditCandidateOneNodeAndCommit(benchmark::State &state) {
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = g_main->rpc(edit("candidate", "bench-one", "create")) && g_main->rpc("<commit/>");
        state.SetIterationTime(since(t0));
        if (!ok || !g_main->rpc(edit("running", "bench-one", "delete"))) state.SkipWithError("the commit failed");
    }
}

void BM_DiscardChanges(benchmark::State &state) {
    for (auto _ : state) {
        if (!g_main->rpc(edit("candidate", "bench-one", "create"))) state.SkipWithError("the edit failed");
        auto t0 = Clock::now();
        bool ok = g_main->rpc("<discard-changes/>");
        state.SetIterationTime(since(t0));
        if (!ok) state.SkipWithError("discard-changes failed");
    }
}

void BM_ConfirmedCommitRollback(benchmark::State &state) {
    for (auto _ : state) {
        if (!g_main->rpc(edit("candidate", "bench-one", "create")) ||
            !g_main->rpc("<commit><confirmed/><confirm-timeout>600</confirm-timeout></commit>"))
            state.SkipWithError("the confirmed commit failed");
        auto t0 = Clock::now();
        bool ok = g_main->rpc("<cancel-commit/>");
        state.SetIterationTime(since(t0));
        if (!ok) state.SkipWithError("cancel-commit failed");
    }
}

// Waits until each subscriber has a netconf-config-change; their arrival times after t0.
bool arrivals(std::vector<std::unique_ptr<Raw>> &subs, Clock::time_point t0, std::vector<double> *out) {
    std::vector<bool> got(subs.size(), false);
    size_t left = subs.size();
    while (left) {
        std::vector<pollfd> fds;
        for (auto &s : subs) fds.push_back({s->fd(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), 10000) <= 0) return false;
        for (size_t i = 0; i < subs.size(); ++i) {
            if (got[i] || !(fds[i].revents & POLLIN)) continue;
            // other notifications (the subscribers' own session starts) may come first, and
            // several messages may arrive in one read
            do {
                std::string m;
                if (!subs[i]->next(&m)) return false;
                if (m.find("netconf-config-change") == std::string::npos) continue;
                got[i] = true;
                out->push_back(since(t0));
                --left;
            } while (!got[i] && subs[i]->has_buffered());
        }
    }
    return true;
}

void BM_ConfigChangeToTenSubscribers(benchmark::State &state) {
    std::vector<std::unique_ptr<Raw>> subs;
    for (int i = 0; i < 10; ++i) {
        subs.push_back(std::make_unique<Raw>());
        if (!subs.back()->open(g_sock) || !subs.back()->rpc(
                "<create-subscription xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"/>"))
            state.SkipWithError("cannot subscribe");
    }
    std::vector<double> all, edit_times;
    int n = 0;
    for (auto _ : state) {
        std::string group = "bench-n" + std::to_string(n++);
        auto t0 = Clock::now();
        bool ok = g_main->rpc(edit("running", group, "create"));
        edit_times.push_back(since(t0));
        std::vector<double> t;
        if (!ok || !arrivals(subs, t0, &t)) state.SkipWithError("no notification");
        state.SetIterationTime(*std::max_element(t.begin(), t.end()));
        all.insert(all.end(), t.begin(), t.end());
        // the delete's notifications are drained outside the measured time (manual time)
        g_main->rpc(edit("running", group, "delete"));
        std::vector<double> drain;
        arrivals(subs, Clock::now(), &drain);
    }
    std::sort(all.begin(), all.end());
    std::sort(edit_times.begin(), edit_times.end());
    if (!all.empty()) {
        state.counters["p50_ms"] = all[all.size() / 2] * 1e3;
        state.counters["edit_reply_p50_ms"] = edit_times[edit_times.size() / 2] * 1e3;
    }
}

BENCHMARK(BM_EditRunningOneNode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_EditCandidateOneNodeAndCommit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_DiscardChanges)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_ConfirmedCommitRollback)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_ConfigChangeToTenSubscribers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

bool start_device() {
    char tmpl[] = "/tmp/octdev-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_dir = tmpl;
    g_sock = g_dir + "/netconf.sock";
    g_pid = fork();
    if (g_pid == 0) {
        execl(OCTDEV_BINARY, OCTDEV_BINARY, "--state-dir", g_dir.c_str(), "--unix", g_sock.c_str(), nullptr);
        _exit(127);
    }
    static Raw main_session;
    for (int i = 0; i < 600; ++i) {
        if (std::filesystem::exists(g_sock) && main_session.open(g_sock)) {
            g_main = &main_session;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    std::string file;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--config") && i + 1 < argc) {
            file = argv[i + 1];
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    g_config = ss.str();
    if (file.empty() || g_config.empty()) {
        std::fprintf(stderr, "usage: bench_netconf --config FILE.xml [benchmark flags]\n");
        return 2;
    }
    if (g_config.rfind("<?xml", 0) == 0) g_config.erase(0, g_config.find("?>") + 2);
    benchmark::Initialize(&argc, argv);
    if (!start_device() || !g_main->rpc("<edit-config><target><running/></target><config>" + g_config +
                                        "</config></edit-config>")) {
        std::fprintf(stderr, "bench_netconf: cannot start or load the device\n");
        if (g_pid > 0) kill(g_pid, SIGTERM);
        return 1;
    }
    // the load's journal is compacted in the background: measure after that
    for (int i = 0; i < 600; ++i) {
        std::error_code ec;
        auto bytes = std::filesystem::file_size(g_dir + "/journal", ec);
        if (!ec && bytes < (1u << 20)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    benchmark::RunSpecifiedBenchmarks();
    kill(g_pid, SIGTERM);
    waitpid(g_pid, nullptr, 0);
    std::filesystem::remove_all(g_dir);
    return 0;
}
