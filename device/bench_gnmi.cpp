// Speed of the device's gNMI front end beside NETCONF for the same work, at a large
// datastore (the generated configuration, edited in over NETCONF first):
//   - Set of one sensor group (gNMI Set replace / NETCONF edit-config replace),
//   - Get of one sensor group (gNMI Get CONFIG / get-config with a subtree filter),
//   - Get of the whole OpenConfig configuration (JSON_IETF / get-config of telemetry-system),
//   - Capabilities: the fixed cost of a gNMI call,
//   - Set behind readers: gNMI Sets while 4 NETCONF sessions loop whole get-configs and
//     4 gNMI clients whole Gets, the slowest Set against the slowest single read (alone,
//     and among the 8),
//   - Place/PROTO/OP/WHERE: merge (a new path), replace or delete of the first, a middle or
//     the last sensor group of the list, over gNMI (PROTO 1) and NETCONF (0), p50 and p99,
//   - ON_CHANGE at 100 connected subscribers of one sensor group: from the commit of a
//     NETCONF edit (the notification's timestamp) to the update at each subscriber,
//     as p50 and p99 counters,
//   - ON_CHANGE of one subscriber while another's stream of 20,000 paths starts,
//   - the memory of a whole sync of 20,000 paths, and after it,
//   - a reading SAMPLE subscriber beside 120 that never read: its lateness, the RSS.
// NETCONF goes over the UNIX socket as bytes (the device's time), gNMI over TLS with
// gRPC's C++ client; each timed from the request to the complete reply.
//
//   bench_gnmi --config FILE.xml [--device BINARY] [Google Benchmark flags]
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
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "bench_places.hpp"
#include "bench_process.hpp"
#include "gnmi.grpc.pb.h"

namespace {

constexpr const char *kOcNs = "http://openconfig.net/yang/telemetry";
constexpr const char *kUser = "bench";
constexpr const char *kPassword = "bench-password";
// Each subscriber costs a TLS connection and a reader thread. With 20 iterations and one update
// per change, the "updates" counter comes to 100 x 20 = 2,000.
constexpr int kSubscribers = 100;

std::string g_config;
std::string g_binary = OCTDEV_BINARY;
constexpr int kPlaceEdits = 100;
bench::DeviceProcess g_dev;
int g_gnmi_port = 0;
std::unique_ptr<gnmi::gNMI::Stub> g_stub;
// PEM text of the device's gnmi.crt, read once the device has started. new_stub() trusts this
// alone, so it must be filled before the first stub is made.
std::string g_cert;

// A channel of its own (its own connection), as a separate collector has.
std::unique_ptr<gnmi::gNMI::Stub> new_stub(int id) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = g_cert;
    grpc::ChannelArguments args;
    // 64 << 20 is 67,108,864 bytes. gRPC's default receive limit is 4 MB, and a Get of a large
    // configuration would fail on it.
    args.SetMaxReceiveMessageSize(64 << 20);
    args.SetMaxSendMessageSize(64 << 20);
    args.SetInt("octdev.bench.collector", id); // distinct arguments: no shared connection
    // Keeps the connection out of gRPC's process-wide pool, where channels to the same address
    // could otherwise end up sharing one.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return gnmi::gNMI::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(g_gnmi_port),
                                                         grpc::SslCredentials(ssl), args));
}

using bench::timed;

// NETCONF goes over this session, replies read as bytes.
bench::RawSession g_nc;

// An edit-config of running; the nc: prefix is declared for nc:operation.
std::string edit_rpc(const std::string &config) { return bench::edit_rpc(config, true); }

// A null op leaves the attribute out, so the edit's default operation applies. The nc: prefix is
// not declared here; the enclosing edit_rpc() has to do it. The path is written twice because
// OpenConfig repeats a list key inside config, and the two must agree.
std::string oc_group_xml(const std::string &gid, const std::string &path, const char *op) {
    return std::string("<telemetry-system xmlns=\"") + kOcNs + "\"><sensor-groups><sensor-group" +
           (op ? std::string(" nc:operation=\"") + op + "\"" : "") + "><sensor-group-id>" + gid +
           "</sensor-group-id><config><sensor-group-id>" + gid + "</sensor-group-id></config><sensor-paths><sensor-path>"
           "<path>" + path + "</path><config><path>" + path + "</path></config></sensor-path></sensor-paths>"
           "</sensor-group></sensor-groups></telemetry-system>";
}

gnmi::Path group_path(const std::string &gid) {
    gnmi::Path p;
    p.add_elem()->set_name("telemetry-system");
    p.add_elem()->set_name("sensor-groups");
    auto *e = p.add_elem();
    e->set_name("sensor-group");
    (*e->mutable_key())["sensor-group-id"] = gid;
    return p;
}

// A ClientContext serves one call only, so each call makes a new one and has to add the
// credentials again. They match the line start_device() writes to the passwd file.
void add_auth(grpc::ClientContext *ctx) {
    ctx->AddMetadata("username", kUser);
    ctx->AddMetadata("password", kPassword);
}

void BM_SetSensorGroup_Netconf(benchmark::State &state) {
    int i = 0;
    // i runs 1, 2, 3, so the path alternates between /1 and /0. start_device() leaves /0 in place,
    // so the first replace already changes something, and after 20 iterations the path is back at
    // /0 for the next repetition. Repeating one path would time edits that change nothing.
    timed(state, [&] { return g_nc.rpc(edit_rpc(oc_group_xml("GSET", "/bench/set/" + std::to_string(++i % 2), "replace"))); });
}

void BM_SetSensorGroup_Gnmi(benchmark::State &state) {
    int i = 0;
    timed(state, [&] {
        // Same alternation as the NETCONF case, so both front ends do the same work. The request
        // is built inside the timed call, as the XML is there.
        std::string p = "/bench/set/" + std::to_string(++i % 2);
        gnmi::SetRequest req;
        auto *u = req.add_replace();
        *u->mutable_path() = group_path("GSET");
        // The value holds the contents of the list entry only, since the path already names the
        // entry. The key leaf inside it has to equal the key in the path.
        u->mutable_val()->set_json_ietf_val("{\"sensor-group-id\":\"GSET\",\"config\":{\"sensor-group-id\":\"GSET\"},"
                                            "\"sensor-paths\":{\"sensor-path\":[{\"path\":\"" + p +
                                            "\",\"config\":{\"path\":\"" + p + "\"}}]}}");
        grpc::ClientContext ctx;
        add_auth(&ctx);
        gnmi::SetResponse resp;
        return g_stub->Set(&ctx, req, &resp).ok();
    });
}

void BM_GetSensorGroup_Netconf(benchmark::State &state) {
    // A subtree filter that holds just the key leaf selects the whole entry with that key. The
    // string is built once, outside the timed calls.
    std::string filter = std::string("<get-config><source><running/></source><filter type=\"subtree\"><telemetry-system xmlns=\"") +
                         kOcNs + "\"><sensor-groups><sensor-group><sensor-group-id>GSET</sensor-group-id></sensor-group>"
                                 "</sensor-groups></telemetry-system></filter></get-config>";
    // A filter that matches nothing still gets a successful reply, so the text is searched for the
    // group's path to prove that data came back.
    timed(state, [&] { return g_nc.rpc(filter) && g_nc.reply().find("/bench/set/") != std::string::npos; });
}

void BM_GetSensorGroup_Gnmi(benchmark::State &state) {
    timed(state, [&] {
        gnmi::GetRequest req;
        *req.add_path() = group_path("GSET");
        req.set_type(gnmi::GetRequest::CONFIG);
        req.set_encoding(gnmi::JSON_IETF);
        grpc::ClientContext ctx;
        add_auth(&ctx);
        gnmi::GetResponse resp;
        return g_stub->Get(&ctx, req, &resp).ok() && resp.notification_size() == 1;
    });
}

// The fixed cost of a call: TLS, HTTP/2, the credentials check, no datastore work.
void BM_Capabilities_Gnmi(benchmark::State &state) {
    timed(state, [&] {
        grpc::ClientContext ctx;
        add_auth(&ctx);
        gnmi::CapabilityResponse resp;
        return g_stub->Capabilities(&ctx, gnmi::CapabilityRequest(), &resp).ok();
    });
}

void BM_GetOcConfig_Netconf(benchmark::State &state) {
    size_t bytes = 0;
    std::string rpc = std::string("<get-config><source><running/></source><filter type=\"subtree\"><telemetry-system xmlns=\"") +
                      kOcNs + "\"/></filter></get-config>";
    // bytes is overwritten by each call, so the counter below shows the size of the last reply.
    timed(state, [&] { return g_nc.rpc(rpc, &bytes); });
    state.counters["reply_MB"] = double(bytes) / 1e6;
}

// A gNMI Get of the whole OpenConfig configuration; *bytes (if given) the response's size.
bool whole_get_gnmi(gnmi::gNMI::Stub *stub, size_t *bytes = nullptr) {
    gnmi::GetRequest req;
    req.add_path()->add_elem()->set_name("telemetry-system");
    req.set_type(gnmi::GetRequest::CONFIG);
    req.set_encoding(gnmi::JSON_IETF);
    grpc::ClientContext ctx;
    add_auth(&ctx);
    gnmi::GetResponse resp;
    bool ok = stub->Get(&ctx, req, &resp).ok();
    if (bytes) *bytes = resp.ByteSizeLong();
    return ok;
}

void BM_GetOcConfig_Gnmi(benchmark::State &state) {
    size_t bytes = 0;
    timed(state, [&] { return whole_get_gnmi(g_stub.get(), &bytes); });
    state.counters["reply_MB"] = double(bytes) / 1e6;
}

bool set_group_gnmi(gnmi::gNMI::Stub *stub, const std::string &gid) {
    gnmi::SetRequest req;
    auto *u = req.add_update();
    *u->mutable_path() = group_path(gid);
    u->mutable_val()->set_json_ietf_val("{\"config\":{\"sensor-group-id\":\"" + gid + "\"}}");
    grpc::ClientContext ctx;
    add_auth(&ctx);
    gnmi::SetResponse resp;
    return stub->Set(&ctx, req, &resp).ok();
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_SetBehindReaders_Gnmi(benchmark::State &state) {
    const std::string whole_nc = "<get-config><source><running/></source></get-config>";
    const int per_protocol = 4, sets = 20;
    for (auto _ : state) {
        double alone = 0;
        for (int i = 0; i < 2; ++i) {
            auto a = std::chrono::steady_clock::now();
            if (!g_nc.rpc(whole_nc)) return state.SkipWithError("a read failed");
            alone = std::max(alone, ms_since(a));
            a = std::chrono::steady_clock::now();
            if (!whole_get_gnmi(g_stub.get())) return state.SkipWithError("a Get failed");
            alone = std::max(alone, ms_since(a));
        }
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        std::vector<double> read_max(2 * per_protocol, 0);
        std::vector<std::thread> threads;
        for (int r = 0; r < 2 * per_protocol; ++r)
            threads.emplace_back([&, r] {
                bench::RawSession nc;
                auto stub = new_stub(1000 + r);
                if (r < per_protocol && !nc.open(g_dev.sock)) return;
                while (!stop) {
                    auto a = std::chrono::steady_clock::now();
                    if (!(r < per_protocol ? nc.rpc(whole_nc) : whole_get_gnmi(stub.get()))) return;
                    read_max[r] = std::max(read_max[r], ms_since(a));
                    ++reads;
                }
            });
        for (auto t0 = std::chrono::steady_clock::now(); reads < 2 * per_protocol && ms_since(t0) < 120000;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double set_max = 0;
        bool ok = true;
        for (int i = 0; i < sets && ok; ++i) {
            auto a = std::chrono::steady_clock::now();
            ok = set_group_gnmi(g_stub.get(), "GBEHIND" + std::to_string(i));
            set_max = std::max(set_max, ms_since(a));
        }
        stop = true;
        for (auto &t : threads) t.join();
        if (!ok) return state.SkipWithError("a Set failed");
        double among = *std::max_element(read_max.begin(), read_max.end());
        state.SetIterationTime(set_max / 1000);
        state.counters["set_max_ms"] = set_max;
        state.counters["read_alone_ms"] = alone;
        state.counters["read_max_ms"] = among;
        state.counters["set_max_per_read_max"] = set_max / among;
        state.counters["set_max_per_read_alone"] = set_max / alone;
    }
}

// Edits of one sensor group by its place in the list: PROTO 0 NETCONF, 1 gNMI; OP 0 merge
// of a new path into the group, 1 replace of the group (one path, another each time), 2
// delete of a group no subscription names (the next from the first, the middle, or the last
// backwards); WHERE 0 first, 1 middle, 2 last (groups place-last-N made after the load).
void BM_Place(benchmark::State &state) {
    static bench::GroupPlaces places(g_config);
    static int tail = kPlaceEdits;
    int proto = int(state.range(0)), op = int(state.range(1)), where = int(state.range(2));
    if (places.groups.empty()) return state.SkipWithError("no sensor groups in the configuration");
    std::string fixed = where == 0   ? places.groups.front()
                        : where == 1 ? places.groups[places.groups.size() / 2]
                                     : "place-last-" + std::to_string(tail);
    std::vector<double> lat;
    for (auto _ : state) {
        size_t i = lat.size();
        std::string gid = fixed, path = "/bench/place/" + std::to_string(proto) + std::to_string(op) + "/" +
                                        std::to_string(i);
        if (op == 2) gid = where == 2 ? "place-last-" + std::to_string(tail--) : places.deletable(where, i + proto * kPlaceEdits);
        auto t0 = std::chrono::steady_clock::now();
        bool ok = false;
        if (proto == 0) {
            std::string edit = op == 2 ? std::string("<telemetry-system xmlns=\"") + kOcNs + "\"><sensor-groups>"
                                         "<sensor-group nc:operation=\"delete\"><sensor-group-id>" + gid +
                                         "</sensor-group-id></sensor-group></sensor-groups></telemetry-system>"
                                       : oc_group_xml(gid, path, op == 1 ? "replace" : nullptr);
            ok = g_nc.rpc(edit_rpc(edit));
        } else {
            gnmi::SetRequest req;
            if (op == 2) {
                *req.add_delete_() = group_path(gid);
            } else {
                auto *u = op == 0 ? req.add_update() : req.add_replace();
                *u->mutable_path() = group_path(gid);
                u->mutable_val()->set_json_ietf_val("{\"sensor-group-id\":\"" + gid + "\",\"config\":{\"sensor-group-id\":\"" +
                                                    gid + "\"},\"sensor-paths\":{\"sensor-path\":[{\"path\":\"" + path +
                                                    "\",\"config\":{\"path\":\"" + path + "\"}}]}}");
            }
            grpc::ClientContext ctx;
            add_auth(&ctx);
            gnmi::SetResponse resp;
            ok = g_stub->Set(&ctx, req, &resp).ok();
        }
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError(("refused: " + gid).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        lat.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        state.counters["p50_ms"] = lat[lat.size() / 2];
        state.counters["p99_ms"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    }
    state.SetLabel(std::string(proto ? "gNMI " : "NETCONF ") + (op == 0 ? "merge " : op == 1 ? "replace " : "delete ") +
                   bench::place_name(where));
}

// Wall clock in nanoseconds since the Unix epoch, the unit of a gNMI timestamp, so the two can be
// subtracted; steady_clock has another origin. The device runs on this host, so both sides read
// the same clock.
int64_t realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One ON_CHANGE subscriber of group GCHG on its own connection; latencies of its updates.
struct Subscriber {
    std::unique_ptr<gnmi::gNMI::Stub> stub;
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientReaderWriter<gnmi::SubscribeRequest, gnmi::SubscribeResponse>> rw;
    std::thread reader;
    // Appended under the benchmark's mutex, and read without it only after the reader thread is
    // joined.
    std::vector<int64_t> latencies;
    // Counts updates received after the sync only, so it can be compared with the number of edits
    // made so far.
    std::atomic<int> updates{0};
    std::atomic<bool> synced{false};
};

void BM_OnChange100Subscribers(benchmark::State &state) {
    std::vector<std::unique_ptr<Subscriber>> subs;
    std::mutex mutex;
    std::condition_variable cv;
    for (int i = 0; i < kSubscribers; ++i) {
        auto s = std::make_unique<Subscriber>();
        add_auth(&s->ctx);
        s->stub = new_stub(i);
        s->rw = s->stub->Subscribe(&s->ctx);
        gnmi::SubscribeRequest req;
        auto *sub = req.mutable_subscribe()->add_subscription();
        *sub->mutable_path() = group_path("GCHG");
        sub->set_mode(gnmi::ON_CHANGE);
        req.mutable_subscribe()->set_encoding(gnmi::JSON_IETF);
        s->rw->Write(req);
        // s is moved into subs below, but the object stays where it is on the heap, so the thread
        // can keep this pointer while the vector grows.
        Subscriber *raw = s.get();
        s->reader = std::thread([raw, &mutex, &cv] {
            gnmi::SubscribeResponse r;
            // Read() blocks until a message arrives and returns false once the stream ends, which
            // TryCancel() brings about at the end of the benchmark.
            while (raw->rw->Read(&r)) {
                if (r.sync_response()) {
                    raw->synced = true;
                } else if (raw->synced && r.has_update()) {
                    // Taken before the lock, so that waiting for the other readers is not counted
                    // as latency.
                    int64_t lat = realtime_ns() - r.update().timestamp();
                    std::lock_guard<std::mutex> g(mutex);
                    raw->latencies.push_back(lat);
                    raw->updates++;
                }
                cv.notify_all();
            }
        });
        subs.push_back(std::move(s));
    }
    {
        std::unique_lock<std::mutex> g(mutex);
        // Subscribers get up to 60 seconds to receive their initial state, outside the timed loop.
        cv.wait_for(g, std::chrono::seconds(60), [&] {
            return std::all_of(subs.begin(), subs.end(), [](auto &s) { return s->synced.load(); });
        });
    }
    int round = 0;
    for (auto _ : state) {
        ++round;
        auto t0 = std::chrono::steady_clock::now();
        // The round number makes each path new: /bench/change/1 follows the /0 loaded at the
        // start. Every replace is therefore a real change that gives a notification.
        bool ok = g_nc.rpc(edit_rpc(oc_group_xml("GCHG", "/bench/change/" + std::to_string(round), "replace")));
        std::unique_lock<std::mutex> g(mutex);
        // The predicate is tested before sleeping, so updates that came in while the edit's reply
        // was still on its way count too.
        ok = ok && cv.wait_for(g, std::chrono::seconds(30), [&] {
            return std::all_of(subs.begin(), subs.end(), [&](auto &s) { return s->updates.load() >= round; });
        });
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("not every subscriber saw the change");
        // This time runs from sending the edit to the slowest subscriber's update, while the
        // percentiles below are over single updates, measured from the notification's timestamp.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::vector<int64_t> all;
    for (auto &s : subs) {
        // Cancelling comes before the join, since the reader would otherwise stay blocked in
        // Read(). The join comes before latencies is read and before the thread object is
        // destroyed.
        s->ctx.TryCancel();
        s->reader.join();
        all.insert(all.end(), s->latencies.begin(), s->latencies.end());
    }
    std::sort(all.begin(), all.end());
    // The index is rounded down: with 2,000 values p99 is 0.99 x 1999 = 1979.01, so element 1979.
    // Dividing by 1e6 turns nanoseconds into milliseconds.
    auto pct = [&](double p) { return all.empty() ? 0.0 : double(all[size_t(p * double(all.size() - 1))]) / 1e6; };
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["updates"] = double(all.size());
}

// Group ids of the configuration (a Get of their id leaves, the keys read from the paths).
std::vector<std::string> group_ids() {
    gnmi::GetRequest req;
    gnmi::Path p = group_path("*");
    p.add_elem()->set_name("config");
    p.add_elem()->set_name("sensor-group-id");
    *req.add_path() = p;
    req.set_type(gnmi::GetRequest::CONFIG);
    req.set_encoding(gnmi::JSON_IETF);
    grpc::ClientContext ctx;
    add_auth(&ctx);
    gnmi::GetResponse resp;
    std::vector<std::string> ids;
    if (!g_stub->Get(&ctx, req, &resp).ok()) return ids;
    for (const auto &n : resp.notification())
        for (const auto &u : n.update())
            for (const auto &e : u.path().elem())
                if (auto k = e.key().find("sensor-group-id"); k != e.key().end()) ids.push_back(k->second);
    return ids;
}

// One Subscribe stream on its own connection; its updates counted, a reader thread unless quiet.
struct Collector {
    std::unique_ptr<gnmi::gNMI::Stub> stub;
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientReaderWriter<gnmi::SubscribeRequest, gnmi::SubscribeResponse>> rw;
    std::thread reader;
    std::atomic<int> updates{0};
    std::atomic<bool> synced{false};
    std::mutex mutex;
    std::vector<int64_t> arrivals;   // CLOCK_REALTIME ns of each update
    std::vector<int64_t> timestamps; // its timestamp
    std::condition_variable cv;

    Collector(int id, const gnmi::SubscribeRequest &req, bool read) : stub(new_stub(id)) {
        add_auth(&ctx);
        rw = stub->Subscribe(&ctx);
        rw->Write(req);
        if (read) reader = std::thread([this] { run(); });
    }
    ~Collector() {
        ctx.TryCancel();
        if (reader.joinable()) reader.join();
    }
    void run() {
        gnmi::SubscribeResponse r;
        while (rw->Read(&r)) {
            int64_t now = realtime_ns();
            std::lock_guard<std::mutex> g(mutex);
            if (r.sync_response()) synced = true;
            else if (r.has_update()) {
                arrivals.push_back(now);
                timestamps.push_back(r.update().timestamp());
                updates++;
            }
            cv.notify_all();
        }
    }
    template <typename P> bool wait(P pred, int seconds = 120) {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, std::chrono::seconds(seconds), pred);
    }
};

gnmi::SubscribeRequest stream_request(const std::vector<gnmi::Path> &paths, gnmi::SubscriptionMode mode,
                                      uint64_t sample_ns = 0) {
    gnmi::SubscribeRequest req;
    req.mutable_subscribe()->set_encoding(gnmi::JSON_IETF);
    for (const auto &p : paths) {
        auto *sub = req.mutable_subscribe()->add_subscription();
        *sub->mutable_path() = p;
        sub->set_mode(mode);
        sub->set_sample_interval(sample_ns);
    }
    return req;
}

double pct_ms(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[size_t(p * double(v.size() - 1))]) / 1e6;
}

// An ON_CHANGE subscriber of one group while another user's stream of 20,000 ON_CHANGE
// paths (the configuration's groups, again and again) starts: per iteration the large
// stream is opened, and once its first update came, five NETCONF edits of the watched
// group; the watcher's latency (receive time minus the commit's timestamp), whether
// the large stream's sync was still running when the last change came, and the
// device's RSS before, at its peak, and 2 s after the last large stream went.
void BM_OnChangeBesideLargeSync(benchmark::State &state) {
    constexpr size_t kPaths = 20000;
    constexpr int kEdits = 5;
    std::vector<std::string> ids = group_ids();
    if (ids.empty()) {
        state.SkipWithError("no sensor groups");
        return;
    }
    std::vector<gnmi::Path> big_paths;
    for (size_t i = 0; i < kPaths; ++i) big_paths.push_back(group_path(ids[i % ids.size()]));
    gnmi::SubscribeRequest big_req = stream_request(big_paths, gnmi::ON_CHANGE);
    Collector watcher(-2, stream_request({group_path("GCHG")}, gnmi::ON_CHANGE), true);
    watcher.wait([&] { return watcher.synced.load(); });
    std::vector<int64_t> lat;
    int edits = 0, during = 0;
    double before = g_dev.status_mib("VmRSS");
    g_dev.reset_peak();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Collector big(-3, big_req, true);
        bool ok = big.wait([&] { return big.updates.load() > 0 || big.synced.load(); });
        for (int i = 0; ok && i < kEdits; ++i) {
            int before = watcher.updates;
            ++edits;
            ok = g_nc.rpc(edit_rpc(oc_group_xml("GCHG", "/bench/sync/" + std::to_string(edits), "replace"))) &&
                 watcher.wait([&] { return watcher.updates.load() > before; });
            if (ok) {
                std::lock_guard<std::mutex> g(watcher.mutex);
                lat.push_back(watcher.arrivals.back() - watcher.timestamps.back());
            }
        }
        during += !big.synced;
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("the watcher did not see the change");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["p50_ms"] = pct_ms(lat, 0.50);
    state.counters["p99_ms"] = pct_ms(lat, 0.99);
    state.counters["max_ms"] = pct_ms(lat, 1.0);
    state.counters["sync_still_running"] = double(during) / double(state.iterations());
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the large streams are gone
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_peak_MiB"] = g_dev.status_mib("VmHWM");
    state.counters["rss_after_MiB"] = g_dev.status_mib("VmRSS");
}

// The memory of a whole sync: one stream of 20,000 ON_CHANGE paths (the configuration's
// groups, again and again), read to its sync_response, then cancelled: the time to the
// sync, the device's RSS before, at its peak, and 2 s after the stream went.
void BM_LargeSyncMemory(benchmark::State &state) {
    constexpr size_t kPaths = 20000;
    std::vector<std::string> ids = group_ids();
    std::vector<gnmi::Path> paths;
    for (size_t i = 0; !ids.empty() && i < kPaths; ++i) paths.push_back(group_path(ids[i % ids.size()]));
    gnmi::SubscribeRequest req = stream_request(paths, gnmi::ON_CHANGE);
    double before = g_dev.status_mib("VmRSS");
    g_dev.reset_peak();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Collector big(-5, req, true);
        bool ok = !ids.empty() && big.wait([&] { return big.synced.load(); }, 600);
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("no sync");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_peak_MiB"] = g_dev.status_mib("VmHWM");
    state.counters["rss_after_MiB"] = g_dev.status_mib("VmRSS");
}

// A reading subscriber (SAMPLE of one group every 20 ms) beside 120 subscribers that
// never read, each SAMPLE every 10 ms of the destination groups, each on its own
// connection, for 10 s: the reader's lateness (gap between two samples minus 20 ms)
// as p50 / p99 / max, the device's peak RSS meanwhile and its RSS 3 s after the 120
// are gone.
void BM_SampleReaderBeside120NonReaders(benchmark::State &state) {
    constexpr int kQuiet = 120;
    gnmi::Path big;
    big.add_elem()->set_name("telemetry-system");
    big.add_elem()->set_name("destination-groups");
    gnmi::Path small = group_path("GSET");
    small.add_elem()->set_name("config");
    std::vector<int64_t> late;
    double peak = 0, after = 0, before = 0;
    {
        gnmi::GetRequest req;
        *req.add_path() = big;
        req.set_encoding(gnmi::JSON_IETF);
        grpc::ClientContext ctx;
        add_auth(&ctx);
        gnmi::GetResponse resp;
        if (g_stub->Get(&ctx, req, &resp).ok()) state.counters["sample_KB"] = double(resp.ByteSizeLong()) / 1e3;
    }
    for (auto _ : state) {
        before = g_dev.status_mib("VmRSS");
        g_dev.reset_peak();
        auto t0 = std::chrono::steady_clock::now();
        Collector reader(-4, stream_request({small}, gnmi::SAMPLE, 20000000), true);
        {
            std::vector<std::unique_ptr<Collector>> quiet;
            for (int i = 0; i < kQuiet; ++i)
                quiet.push_back(std::make_unique<Collector>(1000 + i, stream_request({big}, gnmi::SAMPLE, 10000000), false));
            std::this_thread::sleep_for(std::chrono::seconds(10));
            peak = g_dev.status_mib("VmHWM");
        }
        {
            std::lock_guard<std::mutex> g(reader.mutex);
            for (size_t i = 1; i < reader.arrivals.size(); ++i)
                late.push_back(std::max<int64_t>(0, reader.arrivals[i] - reader.arrivals[i - 1] - 20000000));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        after = g_dev.status_mib("VmRSS");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["late_p50_ms"] = pct_ms(late, 0.50);
    state.counters["late_p99_ms"] = pct_ms(late, 0.99);
    state.counters["late_max_ms"] = pct_ms(late, 1.0);
    state.counters["samples"] = double(late.size());
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_peak_MiB"] = peak;
    state.counters["rss_after_MiB"] = after;
}

BENCHMARK(BM_SetSensorGroup_Netconf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(3);
BENCHMARK(BM_SetSensorGroup_Gnmi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(3);
BENCHMARK(BM_GetSensorGroup_Netconf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(3);
BENCHMARK(BM_GetSensorGroup_Gnmi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(3);
BENCHMARK(BM_Capabilities_Gnmi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(3);
BENCHMARK(BM_GetOcConfig_Netconf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GetOcConfig_Gnmi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SetBehindReaders_Gnmi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
// per protocol: merge, replace and delete, each of the first, middle and last group (the last
// group's delete after its merge and replace)
BENCHMARK(BM_Place)->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(kPlaceEdits / 2);
BENCHMARK(BM_OnChange100Subscribers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(1);
BENCHMARK(BM_OnChangeBesideLargeSync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Repetitions(1);
BENCHMARK(BM_LargeSyncMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(1);
BENCHMARK(BM_SampleReaderBeside120NonReaders)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(1);

bool start_device() {
    g_dev.dir = bench::temp_dir("octdev-gnmi-bench");
    if (g_dev.dir.empty()) return false;
    std::ofstream(g_dev.dir + "/passwd") << kUser << ":" << bench::password_hash() << "\n";
    g_gnmi_port = bench::free_port();
    g_dev.extra_args = {"--gnmi", "127.0.0.1:" + std::to_string(g_gnmi_port)};
    if (!g_dev.start(g_binary.c_str(), &g_nc)) return false;
    g_cert = bench::read_file(g_dev.dir + "/gnmi.crt");
    g_stub = new_stub(-1);
    // the large datastore, then the groups the benchmarks change
    std::string tail;
    for (int i = 0; i <= kPlaceEdits; ++i)
        tail += "<sensor-group><sensor-group-id>place-last-" + std::to_string(i) + "</sensor-group-id><config>"
                "<sensor-group-id>place-last-" + std::to_string(i) + "</sensor-group-id></config></sensor-group>";
    return g_nc.rpc(edit_rpc(g_config)) && g_nc.rpc(edit_rpc(oc_group_xml("GSET", "/bench/set/0", nullptr))) &&
           g_nc.rpc(edit_rpc(oc_group_xml("GCHG", "/bench/change/0", nullptr))) &&
           g_nc.rpc(edit_rpc(std::string("<telemetry-system xmlns=\"") + kOcNs + "\"><sensor-groups>" + tail +
                             "</sensor-groups></telemetry-system>"));
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--device")) {
            g_binary = argv[i + 1];
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    g_config = bench::config_option(&argc, argv, "bench_gnmi");
    if (g_config.empty()) return 2;
    benchmark::Initialize(&argc, argv);
    bool started = start_device();
    if (started) benchmark::RunSpecifiedBenchmarks();
    else std::fprintf(stderr, "bench_gnmi: cannot start or load the device\n");
    g_stub.reset();
    g_dev.stop_and_remove();
    return started ? 0 : 1;
}
