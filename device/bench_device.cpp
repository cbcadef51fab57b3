// Speed of the device end to end over its UNIX socket (libnetconf2's client): an
// edit-config of a whole generated OpenConfig configuration into an empty device,
// and a get-config of all of it, each timed from the request to the reply, so the
// checks, the integrity check and the durable save are inside. The get-config is
// timed twice: read as bytes (the device's time) and parsed by libnetconf2's client
// into a libyang tree (what a client of that library sees).
//
//   bench_device --config FILE.xml [Google Benchmark flags]
// FILE.xml is the body of <config> (tools/gen-oc-config --format xml).
#include <benchmark/benchmark.h>

#include <libnetconf2/messages_client.h>
#include <libnetconf2/netconf.h>
#include <libnetconf2/session_client.h>
#include <libyang/libyang.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_session.hpp"
#include "core/dev_context.hpp"

namespace {

std::string g_config;
std::string g_dir, g_sock;
pid_t g_pid = -1;
ly_ctx *g_ctx = nullptr;
nc_session *g_session = nullptr;

const char *kEmpty =
    "<telemetry-model-driven xmlns=\"http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg\" "
    "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" nc:operation=\"remove\"/>";

// Sends the RPC and waits for its reply; false unless the reply is ok or data.
bool call(nc_rpc *rpc) {
    uint64_t id = 0;
    bool ok = nc_send_rpc(g_session, rpc, 600000, &id) == NC_MSG_RPC;
    lyd_node *envp = nullptr, *op = nullptr;
    ok = ok && nc_recv_reply(g_session, rpc, id, 600000, &envp, &op) == NC_MSG_REPLY;
    if (ok && envp && lyd_child(envp) && !std::strcmp(LYD_NAME(lyd_child(envp)), "rpc-error")) ok = false;
    lyd_free_all(envp);
    lyd_free_all(op);
    nc_rpc_free(rpc);
    return ok;
}

nc_rpc *edit(const std::string &body) {
    return nc_rpc_edit(NC_DATASTORE_RUNNING, NC_RPC_EDIT_DFLTOP_MERGE, NC_RPC_EDIT_TESTOPT_UNKNOWN,
                       NC_RPC_EDIT_ERROPT_UNKNOWN, body.c_str(), NC_PARAMTYPE_CONST);
}

void BM_EditConfigIntoEmpty(benchmark::State &state) {
    for (auto _ : state) {
        if (!call(edit(kEmpty))) state.SkipWithError("emptying the device failed");
        auto t0 = std::chrono::steady_clock::now();
        bool ok = call(edit(g_config));
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("the edit failed");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["MB"] = static_cast<double>(g_config.size()) / 1e6;
}

// libnetconf2's client parses a reply of this size as opaque data, which grows with the
// square of the siblings; the benchmark times the device, so it reads the reply's bytes to
// its end-of-chunks mark only (bench::RawSession).
using bench::RawSession;

void BM_GetConfigAll(benchmark::State &state) {
    if (!call(edit(kEmpty)) || !call(edit(g_config))) state.SkipWithError("loading the device failed");
    RawSession raw;
    if (!raw.open(g_sock)) state.SkipWithError("no raw session");
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = raw.rpc("<get-config><source><running/></source></get-config>", &bytes);
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("the get-config failed");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_GetConfigAllParsedByClient(benchmark::State &state) {
    if (!call(edit(kEmpty)) || !call(edit(g_config))) state.SkipWithError("loading the device failed");
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = call(nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST));
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("the get-config failed");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

BENCHMARK(BM_EditConfigIntoEmpty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GetConfigAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GetConfigAllParsedByClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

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
    for (int i = 0; i < 600 && !g_session; ++i) {
        if (std::filesystem::exists(g_sock)) g_session = nc_connect_unix(g_sock.c_str(), g_ctx);
        if (!g_session) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return g_session != nullptr;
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
        std::fprintf(stderr, "usage: bench_device --config FILE.xml [benchmark flags]\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    nc_client_init();
    ly_log_options(LY_LOSTORE_LAST);
    std::string err;
    g_ctx = octdev::context_new(octdev::context_search_dirs({}), &err);
    if (!g_ctx || !start_device()) {
        std::fprintf(stderr, "bench_device: cannot start the device: %s\n", err.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    nc_session_free(g_session, nullptr);
    kill(g_pid, SIGTERM);
    waitpid(g_pid, nullptr, 0);
    std::filesystem::remove_all(g_dir);
    ly_ctx_destroy(g_ctx);
    nc_client_destroy();
    return 0;
}
