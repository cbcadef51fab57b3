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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "bench_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Raw = bench::RawSession;

std::string g_config;
bench::DeviceProcess g_dev;
Raw g_main; // the session the benchmarks edit on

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
        bool ok = g_main.call(edit("running", "bench-one", "create"));
        state.SetIterationTime(since(t0));
        if (!ok || !g_main.call(edit("running", "bench-one", "delete"))) state.SkipWithError("the edit failed");
    }
    state.counters["config_MB"] = static_cast<double>(g_config.size()) / 1e6;
}

void BM_EditCandidateOneNodeAndCommit(benchmark::State &state) {
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = g_main.call(edit("candidate", "bench-one", "create")) && g_main.call("<commit/>");
        state.SetIterationTime(since(t0));
        if (!ok || !g_main.call(edit("running", "bench-one", "delete"))) state.SkipWithError("the commit failed");
    }
}

void BM_DiscardChanges(benchmark::State &state) {
    for (auto _ : state) {
        if (!g_main.call(edit("candidate", "bench-one", "create"))) state.SkipWithError("the edit failed");
        auto t0 = Clock::now();
        bool ok = g_main.call("<discard-changes/>");
        state.SetIterationTime(since(t0));
        if (!ok) state.SkipWithError("discard-changes failed");
    }
}

void BM_ConfirmedCommitRollback(benchmark::State &state) {
    for (auto _ : state) {
        if (!g_main.call(edit("candidate", "bench-one", "create")) ||
            !g_main.call("<commit><confirmed/><confirm-timeout>600</confirm-timeout></commit>"))
            state.SkipWithError("the confirmed commit failed");
        auto t0 = Clock::now();
        bool ok = g_main.call("<cancel-commit/>");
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
        if (!subs.back()->open(g_dev.sock) || !subs.back()->call(
                "<create-subscription xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"/>"))
            state.SkipWithError("cannot subscribe");
    }
    std::vector<double> all, edit_times;
    int n = 0;
    for (auto _ : state) {
        std::string group = "bench-n" + std::to_string(n++);
        auto t0 = Clock::now();
        bool ok = g_main.call(edit("running", group, "create"));
        edit_times.push_back(since(t0));
        std::vector<double> t;
        if (!ok || !arrivals(subs, t0, &t)) state.SkipWithError("no notification");
        state.SetIterationTime(*std::max_element(t.begin(), t.end()));
        all.insert(all.end(), t.begin(), t.end());
        // the delete's notifications are drained outside the measured time (manual time)
        g_main.call(edit("running", group, "delete"));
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

} // namespace

int main(int argc, char **argv) {
    g_config = bench::config_option(&argc, argv, "bench_netconf");
    if (g_config.empty()) return 2;
    if (g_config.rfind("<?xml", 0) == 0) g_config.erase(0, g_config.find("?>") + 2);
    benchmark::Initialize(&argc, argv);
    g_dev.dir = bench::temp_dir("octdev-bench");
    if (!g_dev.start(OCTDEV_BINARY, &g_main) ||
        !g_main.call(bench::edit_rpc(g_config))) {
        std::fprintf(stderr, "bench_netconf: cannot start or load the device\n");
        g_dev.stop_and_remove();
        return 1;
    }
    // the load's journal is compacted in the background: measure after that
    for (int i = 0; i < 600; ++i) {
        std::error_code ec;
        auto bytes = std::filesystem::file_size(g_dev.dir + "/journal", ec);
        if (!ec && bytes < (1u << 20)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    benchmark::RunSpecifiedBenchmarks();
    g_dev.stop_and_remove();
    return 0;
}
