// Speed of the store of the running configuration on the disk it runs on: a durable append
// of one group (one write, one fdatasync), the open of a state directory (snapshot and
// journal read and checked), and a compaction; beside them, when SQLite is there, the
// same durable commit of a row in SQLite (WAL, synchronous=FULL), the other store weighed.
//
//   bench_store [Google Benchmark flags]      (works in a temporary folder of $TMPDIR or /tmp)
#include <benchmark/benchmark.h>

#ifdef OCTDEV_BENCH_SQLITE
#include <sqlite3.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/dev_store.hpp"

namespace {

using octdev::RecordKind;
using octdev::Store;
using octdev::StoreRecord;

struct TempDir {
    std::string path;
    TempDir() {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/octdev-bench-store-XXXXXX";
        path = mkdtemp(tmpl.data()) ? tmpl : "";
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

std::unique_ptr<Store> open_store(const std::string &dir, benchmark::State &state) {
    std::string err;
    auto s = Store::open(dir, &err);
    if (!s) state.SkipWithError(err.c_str());
    return s;
}

// Args: payload bytes, records per group.
void BM_JournalAppend(benchmark::State &state) {
    TempDir dir;
    auto s = open_store(dir.path, state);
    if (!s) return;
    std::vector<StoreRecord> group(size_t(state.range(1)), StoreRecord{RecordKind::Change, 0, std::string(size_t(state.range(0)), 'x')});
    uint64_t seq = 0;
    std::string err;
    for (auto _ : state) {
        ++seq;
        for (auto &r : group) r.seq = seq;
        if (!s->append(group, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}
BENCHMARK(BM_JournalAppend)->Args({256, 1})->Args({4096, 1})->Args({4096, 16})->Args({65536, 1})->UseRealTime();

#ifdef OCTDEV_BENCH_SQLITE
// The same durable commit in SQLite: a row of (seq, kind, crc, payload) per record, one
// transaction per group.
void BM_SqliteCommit(benchmark::State &state) {
    TempDir dir;
    sqlite3 *db = nullptr;
    std::string path = dir.path + "/store.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE r (seq INTEGER, kind INTEGER, crc INTEGER, payload BLOB);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?, 1, ?, ?)", -1, &ins, nullptr);
    std::string payload(size_t(state.range(0)), 'x');
    int64_t seq = 0;
    for (auto _ : state) {
        ++seq;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int64_t i = 0; i < state.range(1); ++i) {
            sqlite3_bind_int64(ins, 1, seq);
            sqlite3_bind_int64(ins, 2, int64_t(crc32_z(0, reinterpret_cast<const Bytef *>(payload.data()), payload.size())));
            sqlite3_bind_blob(ins, 3, payload.data(), int(payload.size()), SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_SqliteCommit)->Args({256, 1})->Args({4096, 1})->Args({4096, 16})->Args({65536, 1})->UseRealTime();
#endif

// A state directory with a snapshot of snapshot_mb and a journal of journal_mb in records of
// record_bytes.
std::unique_ptr<TempDir> filled(int64_t snapshot_mb, int64_t journal_mb, int64_t record_bytes, benchmark::State &state) {
    auto dir = std::make_unique<TempDir>();
    auto s = open_store(dir->path, state);
    if (!s) return nullptr;
    std::string err;
    uint64_t seq = 1;
    if (!s->append({{RecordKind::Change, seq, "x"}}, &err) ||
        !s->compact(std::string(size_t(snapshot_mb) << 20, ' '), seq, &err)) {
        state.SkipWithError(err.c_str());
        return nullptr;
    }
    std::vector<StoreRecord> group(64, StoreRecord{RecordKind::Change, 0, std::string(size_t(record_bytes), 'j')});
    while (s->journal_bytes() < uint64_t(journal_mb) << 20) {
        ++seq;
        for (auto &r : group) r.seq = seq;
        if (!s->append(group, &err)) {
            state.SkipWithError(err.c_str());
            return nullptr;
        }
    }
    return dir;
}

// Args: snapshot MB, journal MB, bytes per record.
void BM_StoreOpen(benchmark::State &state) {
    auto dir = filled(state.range(0), state.range(1), state.range(2), state);
    if (!dir) return;
    size_t records = 0;
    for (auto _ : state) {
        auto s = open_store(dir->path, state);
        if (!s) break;
        records = s->loaded_records().size();
    }
    state.counters["records"] = double(records);
}
BENCHMARK(BM_StoreOpen)
    ->Args({16, 0, 4096})
    ->Args({16, 10, 4096})
    ->Args({16, 10, 512})
    ->Args({1, 1, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A compaction: a snapshot of MB written and flushed, the journal restarted.
void BM_Compact(benchmark::State &state) {
    TempDir dir;
    auto s = open_store(dir.path, state);
    if (!s) return;
    std::string text(size_t(state.range(0)) << 20, ' '), err;
    uint64_t seq = 0;
    for (auto _ : state) {
        ++seq;
        if (!s->append({{RecordKind::Change, seq, "x"}}, &err) || !s->compact(text, seq, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Compact)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appends of 4 KB while another thread compacts a snapshot of MB over and over (0: no
// compaction): what a compaction costs the edits (p50, p99 and longest append, microseconds).
void BM_AppendDuringCompact(benchmark::State &state) {
    TempDir dir;
    auto s = open_store(dir.path, state);
    if (!s) return;
    std::string text(size_t(state.range(0)) << 20, ' '), err;
    std::atomic<uint64_t> durable{0};
    std::atomic<bool> stop{false};
    std::atomic<int> compactions{0};
    std::thread compactor([&] {
        std::string e;
        while (!stop && !text.empty()) {
            if (s->compact(text, durable.load(), &e)) ++compactions;
        }
    });
    std::vector<double> us;
    uint64_t seq = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!s->append({{RecordKind::Change, ++seq, std::string(4096, 'x')}}, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        durable = seq;
    }
    stop = true;
    compactor.join();
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
    state.counters["compactions"] = compactions.load();
}
BENCHMARK(BM_AppendDuringCompact)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3);

} // namespace

BENCHMARK_MAIN();
