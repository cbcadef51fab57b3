// Persistent subscriptions at scale: a device with 1,000 simulated interfaces and 100
// collectors, each on its own connection, dialled in to one persistent subscription of
// all the interfaces' counters at 1 s, received and counted by gRPC's C++ client:
//   - BM_Stream100/PROTO and /JSON_IETF: leaf updates per second received (PROTO: one
//     update per leaf; JSON_IETF: the leaves inside each update's object), the sample
//     timestamps' lateness behind their schedule (the whole second) as p50 and p99, the
//     delivery (receipt minus timestamp) p99, and the device's memory per open stream
//     (its RSS with the streams open between two samples, less before, over their number);
//   - BM_Edit and BM_Read at 0 and 100 open streams: a NETCONF edit-config of one sensor
//     group and a get-config of it, over the UNIX socket (with --config FILE, at that
//     datastore; the 16 MB one of scripts/bench-persistent.sh).
//
//   bench_persistent [--config FILE.xml] [--interfaces N] [Google Benchmark flags]
// (OCTDEV_BENCH_BINARY: another device binary to run, e.g. a sanitizer build's)
#include <benchmark/benchmark.h>

#include <grpcpp/grpcpp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "bench_process.hpp"
#include "gnmi.grpc.pb.h"
#include "gnmi_ext.pb.h"

namespace {

constexpr const char *kOcNs = "http://openconfig.net/yang/telemetry";
constexpr const char *kUser = "bench";
constexpr const char *kPassword = "bench-password";
constexpr int kCollectors = 100;
constexpr int64_t kIntervalNs = 1000000000;

std::string g_config; // empty: no datastore loaded first
std::string g_interfaces = "1000";
bench::DeviceProcess g_dev;
int g_gnmi_port = 0;
std::string g_cert;
bench::RawSession g_nc;

int64_t realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A channel of its own (its own connection), as a separate collector has.
std::unique_ptr<gnmi::gNMI::Stub> new_stub(int id) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = g_cert;
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(64 << 20);
    args.SetInt("octdev.bench.collector", id); // distinct arguments: no shared connection
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return gnmi::gNMI::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(g_gnmi_port),
                                                         grpc::SslCredentials(ssl), args));
}

// Leaves of an update: one per PROTO update, the members of a JSON object ("name": ...).
uint64_t leaves_of(const gnmi::Update &u) {
    if (u.val().value_case() != gnmi::TypedValue::kJsonIetfVal) return 1;
    const std::string &j = u.val().json_ietf_val();
    uint64_t n = 0;
    for (size_t at = j.find("\":"); at != std::string::npos; at = j.find("\":", at + 2)) ++n;
    return n ? n : 1;
}

struct Collector {
    std::unique_ptr<gnmi::gNMI::Stub> stub;
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientReaderWriter<gnmi::SubscribeRequest, gnmi::SubscribeResponse>> rw;
    std::thread reader;
    std::atomic<bool> synced{false};
    std::atomic<uint64_t> leaves{0};
    std::mutex mutex; // the figures below
    std::vector<int64_t> lateness, delivery;
    bool counting = false;
};

class Collectors {
public:
    Collectors(int n, gnmi::Encoding enc) {
        for (int i = 0; i < n; ++i) all_.push_back(open(i, enc));
    }
    ~Collectors() {
        for (auto &c : all_) c->ctx.TryCancel();
        for (auto &c : all_) c->reader.join();
    }
    bool wait_synced() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::all_of(all_.begin(), all_.end(), [](auto &c) { return c->synced.load(); })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void count(bool on) {
        for (auto &c : all_) {
            std::lock_guard<std::mutex> g(c->mutex);
            c->counting = on;
        }
    }
    uint64_t leaves() const {
        uint64_t n = 0;
        for (auto &c : all_) n += c->leaves;
        return n;
    }
    // Every collector's figures of one kind, sorted.
    std::vector<int64_t> gather(std::vector<int64_t> Collector::*field) {
        std::vector<int64_t> out;
        for (auto &c : all_) {
            std::lock_guard<std::mutex> g(c->mutex);
            out.insert(out.end(), ((*c).*field).begin(), ((*c).*field).end());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    static std::unique_ptr<Collector> open(int id, gnmi::Encoding enc) {
        auto c = std::make_unique<Collector>();
        c->ctx.AddMetadata("username", kUser);
        c->ctx.AddMetadata("password", kPassword);
        c->stub = new_stub(id);
        c->rw = c->stub->Subscribe(&c->ctx);
        gnmi::SubscribeRequest req;
        req.mutable_subscribe()->set_mode(gnmi::SubscriptionList::STREAM);
        req.mutable_subscribe()->set_encoding(enc);
        auto *ext = req.add_extension()->mutable_registered_ext();
        ext->set_id(gnmi_ext::EID_EXPERIMENTAL);
        ext->set_msg("P1");
        c->rw->Write(req);
        Collector *raw = c.get();
        c->reader = std::thread([raw] { read_all(raw); });
        return c;
    }
    static void read_all(Collector *c) {
        gnmi::SubscribeResponse r;
        while (c->rw->Read(&r)) {
            if (r.sync_response()) {
                c->synced = true;
                continue;
            }
            if (!c->synced || !r.has_update()) continue;
            int64_t now = realtime_ns(), ts = r.update().timestamp();
            uint64_t n = 0;
            for (const auto &u : r.update().update()) n += leaves_of(u);
            std::lock_guard<std::mutex> g(c->mutex);
            if (!c->counting) continue;
            c->leaves += n;
            c->lateness.push_back(ts % kIntervalNs); // behind the whole second it is due at
            c->delivery.push_back(now - ts);
        }
    }
    std::vector<std::unique_ptr<Collector>> all_;
};

double pct_ms(const std::vector<int64_t> &v, double p) {
    return v.empty() ? 0.0 : double(v[size_t(p * double(v.size() - 1))]) / 1e6;
}

void BM_Stream100(benchmark::State &state) {
    auto enc = gnmi::Encoding(state.range(0));
    state.SetLabel(enc == gnmi::PROTO ? "PROTO" : "JSON_IETF");
    double rss_before = g_dev.status_mib("VmRSS");
    Collectors cs(kCollectors, enc);
    if (!cs.wait_synced()) {
        state.SkipWithError("not every collector was synced");
        return;
    }
    // two samples later, 900 ms past the whole second: the sample's writes are done
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::nanoseconds(kIntervalNs - realtime_ns() % kIntervalNs + 900000000));
    double rss_open = g_dev.status_mib("VmRSS");
    cs.count(true);
    uint64_t start = cs.leaves();
    auto t_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count();
    cs.count(false);
    auto late = cs.gather(&Collector::lateness), deliv = cs.gather(&Collector::delivery);
    state.counters["leaf_updates_per_s"] = double(cs.leaves() - start) / secs;
    state.counters["notifications"] = double(late.size());
    state.counters["late_p50_ms"] = pct_ms(late, 0.50);
    state.counters["late_p99_ms"] = pct_ms(late, 0.99);
    state.counters["delivery_p99_ms"] = pct_ms(deliv, 0.99);
    state.counters["MiB_per_stream"] = (rss_open - rss_before) / kCollectors;
}

std::string group_xml(const std::string &gid, const std::string &path, const char *op) {
    return std::string("<telemetry-system xmlns=\"") + kOcNs + "\"><sensor-groups><sensor-group" +
           (op ? std::string(" nc:operation=\"") + op + "\"" : "") + "><sensor-group-id>" + gid +
           "</sensor-group-id><config><sensor-group-id>" + gid + "</sensor-group-id></config><sensor-paths><sensor-path>"
           "<path>" + path + "</path><config><path>" + path + "</path></config></sensor-path></sensor-paths>"
           "</sensor-group></sensor-groups></telemetry-system>";
}

// Each iteration one call of f, 10 ms apart (so that the run spans several samples of the
// streams); the calls' p50 and p99 as counters.
template <typename F> void timed_spread(benchmark::State &state, F &&f) {
    std::vector<double> ms;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto t0 = std::chrono::steady_clock::now();
        bool ok = f();
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) state.SkipWithError("the request failed");
        state.SetIterationTime(t);
        ms.push_back(t * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["p99_ms"] = ms.empty() ? 0 : ms[size_t(0.99 * double(ms.size() - 1))];
}

// The edit and the read of one sensor group, with range(0) collectors streaming meanwhile.
void BM_Edit(benchmark::State &state) {
    std::unique_ptr<Collectors> cs;
    if (state.range(0)) cs = std::make_unique<Collectors>(int(state.range(0)), gnmi::PROTO);
    if (cs && !cs->wait_synced()) state.SkipWithError("not every collector was synced");
    int i = 0;
    timed_spread(state, [&] {
        return g_nc.rpc(bench::edit_rpc(group_xml("GSET", "/bench/set/" + std::to_string(++i % 2), "replace"), true));
    });
}

void BM_Read(benchmark::State &state) {
    std::unique_ptr<Collectors> cs;
    if (state.range(0)) cs = std::make_unique<Collectors>(int(state.range(0)), gnmi::PROTO);
    if (cs && !cs->wait_synced()) state.SkipWithError("not every collector was synced");
    std::string rpc = std::string("<get-config><source><running/></source><filter type=\"subtree\"><telemetry-system "
                                  "xmlns=\"") + kOcNs + "\"><sensor-groups><sensor-group><sensor-group-id>GSET"
                                  "</sensor-group-id></sensor-group></sensor-groups></telemetry-system></filter></get-config>";
    timed_spread(state, [&] { return g_nc.rpc(rpc) && g_nc.reply().find("/bench/set/") != std::string::npos; });
}

BENCHMARK(BM_Stream100)->Arg(gnmi::PROTO)->Arg(gnmi::JSON_IETF)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Edit)->Arg(0)->Arg(kCollectors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_Read)->Arg(0)->Arg(kCollectors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

bool start_device() {
    g_dev.dir = bench::temp_dir("octdev-persistent-bench");
    if (g_dev.dir.empty()) return false;
    std::ofstream(g_dev.dir + "/passwd") << kUser << ":" << bench::password_hash() << "\n";
    g_gnmi_port = bench::free_port();
    g_dev.extra_args = {"--gnmi", "127.0.0.1:" + std::to_string(g_gnmi_port), "--interfaces", g_interfaces};
    // another build's device (a sanitizer's) when OCTDEV_BENCH_BINARY names one
    const char *binary = std::getenv("OCTDEV_BENCH_BINARY");
    if (!g_dev.start(binary ? binary : OCTDEV_BINARY, &g_nc)) return false;
    g_cert = bench::read_file(g_dev.dir + "/gnmi.crt");
    std::string sub = std::string("<telemetry-system xmlns=\"") + kOcNs +
                      "\"><subscriptions><persistent-subscriptions><persistent-subscription><name>P1</name><config>"
                      "<name>P1</name></config><sensor-profiles><sensor-profile><sensor-group>GI</sensor-group><config>"
                      "<sensor-group>GI</sensor-group><sample-interval>1000</sample-interval></config></sensor-profile>"
                      "</sensor-profiles></persistent-subscription></persistent-subscriptions></subscriptions></telemetry-system>";
    return (g_config.empty() || g_nc.rpc(bench::edit_rpc(g_config, true))) &&
           g_nc.rpc(bench::edit_rpc(group_xml("GSET", "/bench/set/0", nullptr), true)) &&
           g_nc.rpc(bench::edit_rpc(group_xml("GI", "/interfaces/interface/state/counters", nullptr), true)) &&
           g_nc.rpc(bench::edit_rpc(sub, true));
}

// Takes "NAME VALUE" out of argv; the value, or "" when absent.
std::string take_option(int *argc, char **argv, const char *name) {
    for (int i = 1; i + 1 < *argc; ++i)
        if (!std::strcmp(argv[i], name)) {
            std::string v = argv[i + 1];
            for (int j = i; j + 2 <= *argc; ++j) argv[j] = argv[j + 2];
            *argc -= 2;
            return v;
        }
    return "";
}

} // namespace

int main(int argc, char **argv) {
    std::string file = take_option(&argc, argv, "--config");
    if (!file.empty() && (g_config = bench::read_file(file)).empty()) {
        std::fprintf(stderr, "bench_persistent: cannot read %s\n", file.c_str());
        return 2;
    }
    if (std::string n = take_option(&argc, argv, "--interfaces"); !n.empty()) g_interfaces = n;
    benchmark::Initialize(&argc, argv);
    bool started = start_device();
    if (started) benchmark::RunSpecifiedBenchmarks();
    else std::fprintf(stderr, "bench_persistent: cannot start or load the device\n");
    int status = 0;
    if (g_dev.pid > 0) { // the device's stop must be clean
        kill(g_dev.pid, SIGTERM);
        waitpid(g_dev.pid, &status, 0);
        g_dev.pid = -1;
        if (status) std::fprintf(stderr, "bench_persistent: the device stopped with status 0x%x\n", status);
    }
    g_dev.stop_and_remove();
    return started && !status ? 0 : 1;
}
