// The datastore's speed at sizes 0, 1, 4 and 16 MB of generated OpenConfig configuration,
// end to end over the UNIX socket (each request timed from sending to its complete reply):
//
//   Merge/N          merge of one new sensor group (1,000 edits; p50, p99)
//   DeletePath/N     delete of one sensor path (1,000 edits; p50, p99)
//   GetGroup/N       get-config filtered to one sensor group (1,000 reads; p50, p99)
//   Place/OP/WHERE   at 16 MB, a merge (a new sensor path), replace or delete of the first, a
//                    middle or the last sensor group of the list (a fifth of the edits; p50, p99)
//   Whole/MODEL      at 16 MB, get-config of the whole native (0) or OpenConfig (1)
//                    configuration by a subtree filter of its root (10 reads; p50, reply MB)
//   WholeParallel/16 16 sessions each reading the whole native configuration at once: the
//                    peak RSS over the RSS before (a device fresh from its 16 MB load)
//   Parallel/4       16 sessions x 50 merges at once (edits/s in all, p50, p99)
//   BehindReaders/4  merges while 8 sessions loop whole get-configs: the slowest merge
//                    against the slowest single read (alone, and among the 8); the device's
//                    peak RSS meanwhile, its RSS after and its threads while they read
//   Load/16          edit-config of the 16 MB configuration into an empty device
//   Memory/16        RSS after that load, and the peak through 50 merges, 50 deletes and
//                    4 full get-configs after it
//   Compaction/16    right after that load the journal is compacted into a snapshot: how
//                    long that takes, and the slowest edit and filtered read meanwhile
//   Restart/16       start of the device on a 16 MB snapshot and a 10 MB journal, to the
//                    first answered hello; ParseSnapshot/16 parses that snapshot alone
//
//   bench_datastore --configs DIR [--device BINARY] [--edits N] [Google Benchmark flags]
// DIR holds oc-1.xml, oc-4.xml and oc-16.xml (tools/gen-oc-config --format xml); --device
// measures another build of the device (default: this build's), --edits sets the edits
// and reads per small-request benchmark (default 1,000).
#include <benchmark/benchmark.h>

#include <libyang/libyang.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "bench_places.hpp"
#include "bench_process.hpp"
#include "core/dev_context.hpp"
#include "store/dev_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
const char *kOc = "http://openconfig.net/yang/telemetry";
std::string g_configs;
std::string g_binary = OCTDEV_BINARY;
int g_edits = 1000;
std::atomic<int> g_next{0};

using bench::read_file;

std::string new_dir() { return bench::temp_dir("octdev-benchds"); }

std::string group_edit(const std::string &id, int paths) {
    std::string s = std::string("<telemetry-system xmlns=\"") + kOc + "\"><sensor-groups><sensor-group><sensor-group-id>" +
                    id + "</sensor-group-id><config><sensor-group-id>" + id + "</sensor-group-id></config><sensor-paths>";
    for (int i = 0; i < paths; ++i) {
        std::string p = "/bench/" + id + "/p" + std::to_string(i);
        s += "<sensor-path><path>" + p + "</path><config><path>" + p + "</path></config></sensor-path>";
    }
    return s + "</sensor-paths></sensor-group></sensor-groups></telemetry-system>";
}

std::string path_delete(const std::string &id, int i) {
    return std::string("<telemetry-system xmlns=\"") + kOc + "\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
           "<sensor-groups><sensor-group><sensor-group-id>" + id + "</sensor-group-id><sensor-paths>"
           "<sensor-path nc:operation=\"delete\"><path>/bench/" + id + "/p" + std::to_string(i) +
           "</path></sensor-path></sensor-paths></sensor-group></sensor-groups></telemetry-system>";
}

std::string group_get(const std::string &id) {
    return std::string("<get-config><source><running/></source><filter type=\"subtree\"><telemetry-system xmlns=\"") +
           kOc + "\"><sensor-groups><sensor-group><sensor-group-id>" + id +
           "</sensor-group-id></sensor-group></sensor-groups></telemetry-system></filter></get-config>";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void percentiles(benchmark::State &state, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    state.counters["p50_ms"] = v[v.size() / 2];
    state.counters["p99_ms"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// One loaded device per size, kept for the benchmarks of that size.
struct Loaded {
    bench::DeviceProcess dev;
    std::unique_ptr<bench::RawSession> session;
    int groups = 0; // bench groups made by Merge, with 1,000 paths between them to delete
    bool ok = false;
    std::unique_ptr<bench::GroupPlaces> places; // of the loaded configuration (Place only)
    int tail = 0;                               // place-last groups still there, at the list's end
};
std::map<int, Loaded> g_loaded;

Loaded &loaded(int mb) {
    Loaded &l = g_loaded[mb];
    if (l.dev.pid > 0 || l.ok) return l;
    l.dev.dir = new_dir();
    if (!l.dev.start(g_binary.c_str())) return l;
    l.session = std::make_unique<bench::RawSession>();
    if (!l.session->open(l.dev.sock)) return l;
    std::string cfg = mb ? read_file(g_configs + "/oc-" + std::to_string(mb) + ".xml") : "";
    l.ok = (cfg.empty() || l.session->rpc(bench::edit_rpc(cfg))) && l.session->rpc(bench::edit_rpc(group_edit("probe", 4)));
    return l;
}

// Each edit a request; its time is the iteration's.
template <class Make>
void timed_edits(benchmark::State &state, Loaded &l, Make make) {
    std::vector<double> lat;
    for (auto _ : state) {
        std::string rpc = make(lat.size());
        auto t0 = Clock::now();
        bool ok = l.session->rpc(rpc);
        auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError(("refused: " + l.session->reply().substr(0, 400)).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        lat.push_back(ms(t1 - t0));
    }
    percentiles(state, lat);
}

void BM_Merge(benchmark::State &state) {
    Loaded &l = loaded(int(state.range(0)));
    if (!l.ok) return state.SkipWithError("cannot load the device");
    // groups of four paths: the deletes take the paths of the first 250
    timed_edits(state, l, [&](size_t) { return bench::edit_rpc(group_edit("bench-" + std::to_string(l.groups++), 4)); });
}

void BM_DeletePath(benchmark::State &state) {
    Loaded &l = loaded(int(state.range(0)));
    if (!l.ok) return state.SkipWithError("cannot load the device");
    int made = l.groups;
    timed_edits(state, l, [&](size_t i) {
        int g = int(i / 4) % std::max(made, 1), p = int(i % 4);
        return bench::edit_rpc(path_delete("bench-" + std::to_string(g), p));
    });
}

void BM_GetGroup(benchmark::State &state) {
    Loaded &l = loaded(int(state.range(0)));
    if (!l.ok) return state.SkipWithError("cannot load the device");
    timed_edits(state, l, [](size_t) { return group_get("probe"); });
    if (l.session->reply().find("/bench/probe/p3") == std::string::npos) state.SkipWithError("the group is not in the reply");
}

std::string group_xml(const std::string &id, const std::string &path, const char *op) {
    std::string s = std::string("<telemetry-system xmlns=\"") + kOc + "\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                    "<sensor-groups><sensor-group" + (op ? std::string(" nc:operation=\"") + op + "\"" : "") +
                    "><sensor-group-id>" + id + "</sensor-group-id>";
    if (!std::strcmp(op ? op : "", "delete")) return s + "</sensor-group></sensor-groups></telemetry-system>";
    if (op) s += "<config><sensor-group-id>" + id + "</sensor-group-id></config>";
    return s + "<sensor-paths><sensor-path><path>" + path + "</path><config><path>" + path +
           "</path></config></sensor-path></sensor-paths></sensor-group></sensor-groups></telemetry-system>";
}

// Edits of one entry by its place in the list of 8,000 sensor groups: Place/OP/WHERE with
// OP 0 merge (a new path into the group), 1 replace (the group with one path, another each
// time), 2 delete (of a group no subscription names: the next one from the first, the middle,
// or the last backwards); WHERE 0 first, 1 middle, 2 last.
void BM_Place(benchmark::State &state) {
    Loaded &l = loaded(16);
    if (!l.ok) return state.SkipWithError("cannot load the device");
    int op = int(state.range(0)), where = int(state.range(1));
    if (!l.places) {
        l.places = std::make_unique<bench::GroupPlaces>(read_file(g_configs + "/oc-16.xml"));
        // groups at the list's end, for the last entry's edits and deletes
        std::string tail;
        l.tail = std::max(g_edits / 5, 1) + 1;
        for (int i = 0; i < l.tail; ++i)
            tail += "<sensor-group><sensor-group-id>place-last-" + std::to_string(i) + "</sensor-group-id><config>"
                    "<sensor-group-id>place-last-" + std::to_string(i) + "</sensor-group-id></config></sensor-group>";
        std::string edit = std::string("<telemetry-system xmlns=\"") + kOc + "\"><sensor-groups>" + tail +
                           "</sensor-groups></telemetry-system>";
        if (l.places->groups.empty() || !l.session->rpc(bench::edit_rpc(edit))) {
            l.places.reset();
            return state.SkipWithError("no sensor groups in oc-16.xml, or the tail groups cannot be made");
        }
    }
    const auto &g = l.places->groups;
    std::string fixed = where == 0 ? g.front() : where == 1 ? g[g.size() / 2] : "place-last-" + std::to_string(l.tail - 1);
    timed_edits(state, l, [&](size_t i) {
        std::string path = "/bench/place/" + std::to_string(op) + "/" + std::to_string(i);
        if (op == 0) return bench::edit_rpc(group_xml(fixed, path, nullptr));
        if (op == 1) return bench::edit_rpc(group_xml(fixed, path, "replace"));
        std::string victim = where == 2 ? "place-last-" + std::to_string(--l.tail) : l.places->deletable(where, i);
        return bench::edit_rpc(group_xml(victim.empty() || l.tail < 0 ? "no-such-group" : victim, "", "delete"));
    });
    state.SetLabel(std::string(op == 0 ? "merge " : op == 1 ? "replace " : "delete ") + bench::place_name(where));
}

// A fresh device loaded with the 16 MB configuration; the time of the load's edit.
bool fresh_16(bench::DeviceProcess *dev, double *load_s) {
    dev->dir = new_dir();
    if (!dev->start(g_binary.c_str())) return false;
    bench::RawSession s;
    std::string cfg = read_file(g_configs + "/oc-16.xml");
    if (!s.open(dev->sock)) return false;
    auto t0 = Clock::now();
    bool ok = s.rpc(bench::edit_rpc(cfg));
    *load_s = std::chrono::duration<double>(Clock::now() - t0).count();
    return ok;
}

const char *kNativeNs = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg";

std::string whole_get(int model) {
    return std::string("<get-config><source><running/></source><filter type=\"subtree\">") +
           (model ? std::string("<telemetry-system xmlns=\"") + kOc + "\"/>"
                  : std::string("<telemetry-model-driven xmlns=\"") + kNativeNs + "\"/>") +
           "</filter></get-config>";
}

void BM_Whole(benchmark::State &state) {
    Loaded &l = loaded(16);
    if (!l.ok) return state.SkipWithError("cannot load the device");
    size_t bytes = 0;
    std::vector<double> lat;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = l.session->rpc(whole_get(int(state.range(0))), &bytes);
        auto t1 = Clock::now();
        if (!ok) return state.SkipWithError("the read failed");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        lat.push_back(ms(t1 - t0));
    }
    percentiles(state, lat);
    state.counters["reply_MB"] = double(bytes) / 1e6;
}

void BM_WholeParallel(benchmark::State &state) {
    const int clients = 16;
    for (auto _ : state) {
        bench::DeviceProcess dev;
        double t = 0;
        if (!fresh_16(&dev, &t)) return state.SkipWithError("the load failed");
        std::vector<std::unique_ptr<bench::RawSession>> s(clients);
        bool ok = true;
        for (auto &p : s) {
            p = std::make_unique<bench::RawSession>();
            ok = ok && p->open(dev.sock);
        }
        double after_load = dev.status_mib("VmRSS");
        dev.reset_peak();
        std::atomic<int> failed{0};
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; ok && c < clients; ++c)
            threads.emplace_back([&, c] {
                if (!s[c]->rpc(whole_get(0))) ++failed;
            });
        for (auto &th : threads) th.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        double peak = dev.status_mib("VmHWM");
        state.counters["rss_before_MiB"] = after_load;
        state.counters["peak_MiB"] = peak;
        state.counters["peak_ratio"] = peak / after_load;
        dev.stop_and_remove();
        if (!ok || failed) return state.SkipWithError("a read failed");
    }
}

void BM_Parallel(benchmark::State &state) {
    Loaded &l = loaded(int(state.range(0)));
    if (!l.ok) return state.SkipWithError("cannot load the device");
    const int clients = 16, edits = 50;
    // the device takes 16 sessions per user: the fixture's own one is closed meanwhile
    l.session.reset();
    std::vector<std::vector<double>> lat(clients);
    std::atomic<int> failed{0};
    double wall = 0;
    bool opened = true;
    for (auto _ : state) {
        std::vector<std::unique_ptr<bench::RawSession>> s(clients);
        for (auto &p : s) {
            p = std::make_unique<bench::RawSession>();
            opened = opened && p->open(l.dev.sock);
        }
        if (!opened) break;
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                for (int i = 0; i < edits; ++i) {
                    std::string rpc = bench::edit_rpc(group_edit("par-" + std::to_string(g_next++), 1));
                    auto a = Clock::now();
                    if (!s[c]->rpc(rpc)) ++failed;
                    lat[c].push_back(ms(Clock::now() - a));
                }
            });
        for (auto &t : threads) t.join();
        wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
    }
    l.session = std::make_unique<bench::RawSession>();
    if (!l.session->open(l.dev.sock)) l.ok = false;
    if (!opened) return state.SkipWithError("no session");
    if (failed) state.SkipWithError("an edit failed");
    std::vector<double> all;
    for (auto &v : lat) all.insert(all.end(), v.begin(), v.end());
    percentiles(state, all);
    state.counters["edits_per_s"] = double(all.size()) / wall;
}

void BM_Load(benchmark::State &state) {
    for (auto _ : state) {
        bench::DeviceProcess dev;
        double t = 0;
        bool ok = fresh_16(&dev, &t);
        state.SetIterationTime(t);
        state.counters["peak_MiB"] = dev.status_mib("VmHWM");
        state.counters["rss_MiB"] = dev.status_mib("VmRSS");
        dev.stop_and_remove();
        if (!ok) return state.SkipWithError("the load failed");
    }
}

// The native configuration of the 16 MB load, as the device prints it (the body of <data>),
// read once from a device loaded with the OpenConfig file.
const std::string &native_16() {
    static std::string native = [] {
        bench::DeviceProcess dev;
        double t = 0;
        std::string out;
        bench::RawSession s;
        if (fresh_16(&dev, &t) && s.open(dev.sock) && s.call(whole_get(0))) out = s.last_message();
        dev.stop_and_remove();
        size_t a = out.find("<telemetry-model-driven"), b = out.rfind("</telemetry-model-driven>");
        return a == std::string::npos || b == std::string::npos ? std::string()
                                                                : out.substr(a, b + 25 - a);
    }();
    return native;
}

// The native configuration in edits of its top-level children, one each: the groups first,
// then the subscriptions that name them.
std::vector<std::string> native_parts(const std::string &native) {
    size_t open_end = native.find('>') + 1, close = native.rfind("</");
    std::string head = native.substr(0, open_end), tail = native.substr(close);
    std::vector<size_t> at;
    for (const char *tag : {"<sensor-groups>", "<destination-groups>", "<subscriptions>"})
        if (size_t p = native.find(tag); p != std::string::npos) at.push_back(p);
    std::vector<size_t> sorted = at;
    std::sort(sorted.begin(), sorted.end());
    sorted.push_back(close);
    std::vector<std::string> parts;
    for (size_t p : at) {
        size_t end = *std::upper_bound(sorted.begin(), sorted.end(), p);
        parts.push_back(head + native.substr(p, end - p) + tail);
    }
    return parts;
}

// Memory/WHICH: RSS after a load of the 16 MB configuration (0 OpenConfig in one edit,
// 1 native in one edit, 2 native in three edits), and the peak through 50 merges, 50
// deletes and 4 full get-configs after it.
void BM_Memory(benchmark::State &state) {
    int which = int(state.range(0));
    std::vector<std::string> edits = {read_file(g_configs + "/oc-16.xml")};
    if (which) {
        if (native_16().empty()) return state.SkipWithError("cannot read the native configuration");
        edits = which == 1 ? std::vector<std::string>{native_16()} : native_parts(native_16());
    }
    for (auto _ : state) {
        bench::DeviceProcess dev;
        dev.dir = new_dir();
        bench::RawSession s;
        bool ok = dev.start(g_binary.c_str()) && s.open(dev.sock);
        auto t0 = Clock::now();
        for (const std::string &e : edits) ok = ok && s.rpc(bench::edit_rpc(e));
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
            dev.stop_and_remove();
            return state.SkipWithError(("the load failed: " + s.reply().substr(0, 300)).c_str());
        }
        double after_load = dev.status_mib("VmRSS"), load_peak = dev.status_mib("VmHWM");
        dev.reset_peak();
        for (int i = 0; ok && i < 50; ++i) ok = s.rpc(bench::edit_rpc(group_edit("mem-" + std::to_string(i), 1)));
        for (int i = 0; ok && i < 50; ++i) ok = s.rpc(bench::edit_rpc(path_delete("mem-" + std::to_string(i), 0)));
        state.counters["edits_peak_MiB"] = dev.status_mib("VmHWM");
        for (int i = 0; ok && i < 4; ++i) ok = s.rpc("<get-config><source><running/></source></get-config>");
        double peak = dev.status_mib("VmHWM");
        state.SetIterationTime(t);
        state.counters["rss_after_load_MiB"] = after_load;
        state.counters["load_peak_MiB"] = load_peak;
        state.counters["run_peak_MiB"] = peak;
        state.counters["peak_ratio"] = std::max(peak, load_peak) / after_load;
        state.counters["run_ratio"] = peak / after_load;
        state.counters["rss_end_MiB"] = dev.status_mib("VmRSS");
        dev.stop_and_remove();
        if (!ok) return state.SkipWithError("a request failed");
    }
}

void BM_Compaction(benchmark::State &state) {
    for (auto _ : state) {
        bench::DeviceProcess dev;
        double t = 0;
        if (!fresh_16(&dev, &t)) return state.SkipWithError("the load failed");
        // the load's record alone passes the threshold: the compaction starts now
        std::string journal = dev.dir + "/journal";
        auto t0 = Clock::now();
        std::atomic<bool> done{false};
        double compact_ms = 0, edit_max = 0, read_max = 0;
        std::vector<double> edits, reads;
        std::thread watcher([&] {
            std::error_code ec;
            while ((std::filesystem::file_size(journal, ec) > (1u << 20) || ec) && ms(Clock::now() - t0) < 60000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            compact_ms = ms(Clock::now() - t0);
            done = true;
        });
        auto loop = [&](std::vector<double> *lat, double *max, bool edit) {
            bench::RawSession s;
            if (!s.open(dev.sock)) return;
            for (int i = 0; !done; ++i) {
                std::string rpc = edit ? bench::edit_rpc(group_edit("cmp-" + std::to_string(i), 1)) : group_get("probe-none");
                auto a = Clock::now();
                s.rpc(rpc);
                lat->push_back(ms(Clock::now() - a));
                *max = std::max(*max, lat->back());
            }
        };
        std::thread editor(loop, &edits, &edit_max, true), reader(loop, &reads, &read_max, false);
        watcher.join();
        editor.join();
        reader.join();
        state.SetIterationTime(compact_ms / 1000);
        state.counters["compaction_ms"] = compact_ms;
        state.counters["edit_max_ms"] = edit_max;
        state.counters["read_max_ms"] = read_max;
        state.counters["edits_during"] = double(edits.size());
        state.counters["reads_during"] = double(reads.size());
        dev.stop_and_remove();
    }
}

// 20 merges, one after the other, while 8 sessions read the whole configuration in a loop
// (so that a read is nearly always running): each merge waits for the reads running when it
// comes, not for the ones that come after it.
void BM_BehindReaders(benchmark::State &state) {
    Loaded &l = loaded(int(state.range(0)));
    if (!l.ok) return state.SkipWithError("cannot load the device");
    const std::string whole = "<get-config><source><running/></source></get-config>";
    const int readers = 8, edits = 20;
    for (auto _ : state) {
        bench::RawSession alone;
        if (!alone.open(l.dev.sock)) return state.SkipWithError("cannot open a session");
        double read_alone = 0;
        for (int i = 0; i < 3; ++i) {
            auto a = Clock::now();
            if (!alone.rpc(whole)) return state.SkipWithError("a read failed");
            read_alone = std::max(read_alone, ms(Clock::now() - a));
        }
        l.dev.reset_peak();
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        std::vector<double> read_max(readers, 0);
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r)
            threads.emplace_back([&, r] {
                bench::RawSession s;
                if (!s.open(l.dev.sock)) return;
                while (!stop) {
                    auto a = Clock::now();
                    if (!s.rpc(whole)) return;
                    read_max[r] = std::max(read_max[r], ms(Clock::now() - a));
                    ++reads;
                }
            });
        for (auto t0 = Clock::now(); reads < readers && ms(Clock::now() - t0) < 60000;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<double> lat;
        bool ok = true;
        for (int i = 0; i < edits && ok; ++i) {
            auto a = Clock::now();
            ok = alone.rpc(bench::edit_rpc(group_edit("behind-" + std::to_string(g_next++), 1)));
            lat.push_back(ms(Clock::now() - a));
        }
        const double device_threads = double(std::distance(
            std::filesystem::directory_iterator("/proc/" + std::to_string(l.dev.pid) + "/task"), {}));
        stop = true;
        for (auto &t : threads) t.join();
        if (!ok) return state.SkipWithError("a merge was refused");
        state.counters["peak_MiB"] = l.dev.status_mib("VmHWM");
        state.counters["rss_MiB"] = l.dev.status_mib("VmRSS");
        state.counters["threads"] = device_threads;
        double edit_max = *std::max_element(lat.begin(), lat.end());
        double among = *std::max_element(read_max.begin(), read_max.end());
        state.SetIterationTime(edit_max / 1000);
        percentiles(state, lat);
        state.counters["edit_max_ms"] = edit_max;
        state.counters["read_alone_ms"] = read_alone;
        state.counters["read_max_ms"] = among;
        state.counters["edit_max_per_read_max"] = edit_max / among;
        state.counters["reads"] = double(reads.load());
    }
}

// Change records of about 10 MB after the snapshot: groups of fifty sensor groups created,
// then deleted again, so that the configuration after the replay is the snapshot's.
bool write_journal(const std::string &dir, double *journal_mb) {
    std::string err;
    auto store = octdev::Store::open(dir, &err);
    if (!store) return false;
    uint64_t seq = store->snapshot_seq();
    auto change = [](int batch, const char *op) {
        std::string s = "{\"Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven\":{\"@\":{\"yang:operation\":"
                        "\"none\"},\"sensor-groups\":{\"@\":{\"yang:operation\":\"none\"},\"sensor-group\":[";
        for (int g = 0; g < 50; ++g) {
            std::string id = "replay-" + std::to_string(batch) + "-" + std::to_string(g);
            s += std::string(g ? "," : "") + "{\"@\":{\"yang:operation\":\"" + op + "\"},\"sensor-group-identifier\":\"" +
                 id + "\",\"sensor-paths\":{\"sensor-path\":[";
            for (int p = 0; p < 4; ++p)
                s += std::string(p ? "," : "") + "{\"telemetry-sensor-path\":\"/interfaces/interface[name=eth" +
                     std::to_string(p) + "]/state/counters/" + id + "\"}";
            s += "]}}";
        }
        return s + "]}}}";
    };
    for (int batch = 0; store->journal_bytes() < 10u << 20; ++batch) {
        std::vector<octdev::StoreRecord> group = {{octdev::RecordKind::Change, ++seq, change(batch, "create")},
                                                  {octdev::RecordKind::Change, ++seq, change(batch, "delete")}};
        if (!store->append(group, &err)) return false;
    }
    *journal_mb = double(store->journal_bytes()) / 1e6;
    return true;
}

std::string g_restart_dir;

void BM_Restart(benchmark::State &state) {
    bench::DeviceProcess dev;
    double t = 0, journal_mb = 0;
    // loaded, stopped cleanly (the configuration goes into the snapshot), then a journal
    if (!fresh_16(&dev, &t)) return state.SkipWithError("the load failed");
    dev.stop();
    if (!write_journal(dev.dir, &journal_mb)) return state.SkipWithError("cannot write the journal");
    g_restart_dir = dev.dir;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = dev.start(g_binary.c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        dev.stop(SIGKILL); // no clean stop: the journal stays for the next start
        if (!ok) return state.SkipWithError("the device did not start");
    }
    state.counters["journal_MB"] = journal_mb;
    state.counters["snapshot_MB"] = double(std::filesystem::file_size(dev.dir + "/snapshot.json")) / 1e6;
}

void BM_ParseSnapshot(benchmark::State &state) {
    std::string err;
    ly_ctx *ctx = octdev::context_new(octdev::context_search_dirs({}), &err);
    auto store = g_restart_dir.empty() ? nullptr : octdev::Store::open(g_restart_dir, &err);
    if (!ctx || !store) return state.SkipWithError("no snapshot (run Restart/16 first)");
    const std::string &json = store->snapshot_json();
    for (auto _ : state) {
        lyd_node *tree = nullptr;
        auto t0 = Clock::now();
        LY_ERR r = lyd_parse_data_mem(ctx, json.c_str(), LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE,
                                      0, &tree);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        lyd_free_all(tree);
        if (r != LY_SUCCESS) return state.SkipWithError("the snapshot does not parse");
    }
    store.reset();
    ly_ctx_destroy(ctx);
    std::filesystem::remove_all(g_restart_dir);
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc;) {
        std::string opt = argv[i];
        if (opt == "--configs") g_configs = argv[i + 1];
        else if (opt == "--device") g_binary = argv[i + 1];
        else if (opt == "--edits") g_edits = std::max(1, std::atoi(argv[i + 1]));
        else {
            ++i;
            continue;
        }
        for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
        argc -= 2;
    }
    if (g_configs.empty()) {
        std::fprintf(stderr, "usage: bench_datastore --configs DIR [benchmark flags]\n");
        return 2;
    }
    ly_log_options(LY_LOSTORE_LAST);
    signal(SIGPIPE, SIG_IGN); // a session the device ends is an error of that benchmark
    std::vector<benchmark::internal::Benchmark *> all;
    for (int mb : {0, 1, 4, 16}) {
        all.push_back(benchmark::RegisterBenchmark("Merge", BM_Merge)->Arg(mb)->Iterations(g_edits));
        all.push_back(benchmark::RegisterBenchmark("DeletePath", BM_DeletePath)->Arg(mb)->Iterations(g_edits));
        all.push_back(benchmark::RegisterBenchmark("GetGroup", BM_GetGroup)->Arg(mb)->Iterations(g_edits));
    }
    for (int op : {0, 1, 2})
        for (int where : {0, 1, 2})
            all.push_back(benchmark::RegisterBenchmark("Place", BM_Place)->Args({op, where})->Iterations(std::max(g_edits / 5, 1)));
    for (int model : {0, 1}) all.push_back(benchmark::RegisterBenchmark("Whole", BM_Whole)->Arg(model)->Iterations(10));
    all.push_back(benchmark::RegisterBenchmark("WholeParallel/16", BM_WholeParallel)->Iterations(1));
    for (auto *b : all) b->Unit(benchmark::kMillisecond)->UseManualTime();
    for (auto *b : {benchmark::RegisterBenchmark("Parallel", BM_Parallel)->Arg(4)->Iterations(1),
                    benchmark::RegisterBenchmark("BehindReaders", BM_BehindReaders)->Arg(4)->Iterations(1)->Repetitions(3),
                    benchmark::RegisterBenchmark("Load/16", BM_Load)->Iterations(1)->Repetitions(3),
                    benchmark::RegisterBenchmark("Memory/16", BM_Memory)->Arg(0)->Iterations(1),
                    benchmark::RegisterBenchmark("Memory/16", BM_Memory)->Arg(1)->Iterations(1),
                    benchmark::RegisterBenchmark("Memory/16", BM_Memory)->Arg(2)->Iterations(1),
                    benchmark::RegisterBenchmark("Compaction/16", BM_Compaction)->Iterations(1),
                    benchmark::RegisterBenchmark("Restart/16", BM_Restart)->Iterations(3),
                    benchmark::RegisterBenchmark("ParseSnapshot/16", BM_ParseSnapshot)->Iterations(3)})
        b->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (auto &[mb, l] : g_loaded) {
        l.session.reset();
        l.dev.stop_and_remove();
    }
    benchmark::Shutdown();
    return 0;
}
