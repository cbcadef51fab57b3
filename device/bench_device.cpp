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

#include <chrono>
#include <cstring>
#include <string>

#include "bench_common.hpp"
#include "bench_process.hpp"
#include "core/dev_context.hpp"

namespace {

std::string g_config;
bench::DeviceProcess g_dev;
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
// its end-of-chunks mark only, on the session that saw the device up (g_raw).
bench::RawSession g_raw;

void BM_GetConfigAll(benchmark::State &state) {
    if (!call(edit(kEmpty)) || !call(edit(g_config))) state.SkipWithError("loading the device failed");
    size_t bytes = 0;
    bench::timed(
        state, [&] { return g_raw.rpc("<get-config><source><running/></source></get-config>", &bytes); },
        "the get-config failed");
    state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_GetConfigAllParsedByClient(benchmark::State &state) {
    if (!call(edit(kEmpty)) || !call(edit(g_config))) state.SkipWithError("loading the device failed");
    bench::timed(
        state, [] { return call(nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST)); },
        "the get-config failed");
}

BENCHMARK(BM_EditConfigIntoEmpty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GetConfigAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GetConfigAllParsedByClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

bool start_device() {
    g_dev.dir = bench::temp_dir("octdev-bench");
    if (!g_dev.start(OCTDEV_BINARY, &g_raw)) return false;
    g_session = nc_connect_unix(g_dev.sock.c_str(), g_ctx);
    return g_session != nullptr;
}

} // namespace

int main(int argc, char **argv) {
    g_config = bench::config_option(&argc, argv, "bench_device");
    if (g_config.empty()) return 2;
    benchmark::Initialize(&argc, argv);
    nc_client_init();
    ly_log_options(LY_LOSTORE_LAST);
    std::string err;
    g_ctx = octdev::context_new(octdev::context_search_dirs({}), &err);
    if (!g_ctx || !start_device()) {
        std::fprintf(stderr, "bench_device: cannot start the device: %s\n", err.c_str());
        g_dev.stop_and_remove();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    nc_session_free(g_session, nullptr);
    g_dev.stop_and_remove();
    ly_ctx_destroy(g_ctx);
    nc_client_destroy();
    return 0;
}
