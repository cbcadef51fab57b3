// The store of the running configuration: records across reopening, the damage rules, the
// directory lock, temporaries that a symlink cannot redirect, a full disk, the import of a
// lone running.json, and compaction interrupted at every step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/dev_files.hpp"
#include "store/dev_format.hpp"
#include "store/dev_store.hpp"

using namespace octdev;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// device/octelemetry-store on the test's directory: exit status and output.
std::pair<int, std::string> store_tool(const std::string &args) {
    std::string cmd = std::string("/usr/bin/python3 ") + OCTDEV_STORE_TOOL + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

StoreRecord change(uint64_t seq, std::string payload = "") {
    return {RecordKind::Change, seq, payload.empty() ? "c" + std::to_string(seq) : payload};
}

// Faults of the disk: the call of number fail_at (counted over all the table's calls from
// the moment it is armed) fails with err; with sticky, every later one too.
struct Faults {
    static inline int calls = 0, fail_at = -1, err = 0;
    static inline bool sticky = false, full = false;
    static bool hit() {
        int n = calls++;
        if (fail_at < 0 || n < fail_at || (!sticky && n > fail_at)) return false;
        errno = err;
        return true;
    }
    static ssize_t pwrite(int fd, const void *p, size_t n, off_t at) {
        if (full) return errno = ENOSPC, -1;
        if (!hit()) return store_io_system().pwrite(fd, p, n, at);
        if (err == ENOSPC && n > 1) { // half of it fits, then the disk is full
            full = true;
            return store_io_system().pwrite(fd, p, n / 2, at);
        }
        return -1;
    }
    static int fdatasync(int fd) { return hit() ? -1 : store_io_system().fdatasync(fd); }
    static int fsync(int fd) { return hit() ? -1 : store_io_system().fsync(fd); }
    static int ftruncate(int fd, off_t n) { return hit() ? -1 : store_io_system().ftruncate(fd, n); }
    static int rename(const char *a, const char *b) { return hit() ? -1 : store_io_system().rename(a, b); }
    Faults(int at, int e, bool stick = false) {
        calls = 0, fail_at = at, err = e, sticky = stick, full = false;
        store_io() = StoreIo{pwrite, fdatasync, fsync, ftruncate, rename};
    }
    ~Faults() { store_io() = store_io_system(); }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/octdev-store-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // A store that does not open ends the test (gtest reports the exception).
    std::unique_ptr<Store> open_ok() {
        std::string err;
        auto s = Store::open(dir_, &err);
        if (!s) throw std::runtime_error("the store does not open: " + err);
        return s;
    }
    std::string open_fails() {
        std::string err;
        EXPECT_FALSE(Store::open(dir_, &err));
        return err;
    }
    void append_ok(Store &s, std::vector<StoreRecord> group) {
        std::string err;
        ASSERT_TRUE(s.append(group, &err)) << err;
    }
    static std::vector<uint64_t> seqs(const Store &s) {
        std::vector<uint64_t> v;
        for (auto &r : s.loaded_records()) v.push_back(r.seq);
        return v;
    }
    // Three groups: {1}, {2, 3}, {4}; returns the byte offset of each record.
    std::vector<size_t> three_groups() {
        auto s = open_ok();
        std::vector<size_t> at;
        at.push_back(s->journal_bytes());
        append_ok(*s, {change(1, std::string(100, 'a'))});
        at.push_back(s->journal_bytes());
        append_ok(*s, {change(2, std::string(100, 'b')), change(3, std::string(100, 'c'))});
        at.push_back(at.back() + kRecordHeader + 100);
        at.push_back(s->journal_bytes());
        append_ok(*s, {change(4, std::string(100, 'd'))});
        return at;
    }
    std::string journal() const { return dir_ + "/journal"; }
    std::string snapshot() const { return dir_ + "/snapshot.json"; }
    std::string dir_;
};

TEST_F(StoreTest, GroupsComeBackInOrderAfterReopen) {
    {
        auto s = open_ok();
        EXPECT_EQ(s->snapshot_json(), "");
        EXPECT_TRUE(s->loaded_records().empty());
        append_ok(*s, {change(1)});
        append_ok(*s, {change(2), {RecordKind::RollbackPoint, 2, "rp"}, change(3, std::string(70000, 'x'))});
        append_ok(*s, {});
        EXPECT_EQ(s->journal_bytes(), slurp(journal()).size());
    }
    auto s = open_ok();
    ASSERT_EQ(s->loaded_records().size(), 4u);
    EXPECT_EQ(seqs(*s), (std::vector<uint64_t>{1, 2, 2, 3}));
    auto [status, listing] = store_tool("journal " + dir_);
    EXPECT_EQ(status, 0);
    EXPECT_NE(listing.find("byte         76  seq        2  rollback-point         2 bytes\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("seq        3  change             70000 bytes  commit"), std::string::npos) << listing;
    EXPECT_EQ(s->loaded_records()[1].payload, "c2");
    EXPECT_EQ(s->loaded_records()[2].kind, RecordKind::RollbackPoint);
    EXPECT_EQ(s->loaded_records()[2].payload, "rp");
    EXPECT_EQ(s->loaded_records()[3].payload, std::string(70000, 'x'));
    EXPECT_TRUE(s->notices().empty());
    s->drop_loaded();
    EXPECT_TRUE(s->loaded_records().empty());
}

TEST_F(StoreTest, AppendRefusesRecordsOutOfOrder) {
    auto s = open_ok();
    append_ok(*s, {change(5)});
    struct Case {
        const char *what;
        std::vector<StoreRecord> group;
    } cases[] = {
        {"below the last", {change(4)}},
        {"going back inside a group", {change(7), change(6)}},
        {"zero", {change(0)}},
        {"unknown kind", {{RecordKind(9), 8, "x"}}},
    };
    for (auto &c : cases) {
        std::string err;
        EXPECT_FALSE(s->append(c.group, &err)) << c.what;
        EXPECT_NE(err.find("refused"), std::string::npos) << c.what << ": " << err;
    }
    append_ok(*s, {change(5), change(6)}); // equal to the last is allowed
    s.reset();
    EXPECT_EQ(seqs(*open_ok()), (std::vector<uint64_t>{5, 5, 6}));
}

// A group cut off in its write is left out and reported; any other damage stops the open
// with the file and the byte offset.
TEST_F(StoreTest, DamagedJournal) {
    std::vector<size_t> at = three_groups(); // records 1, 2, 3 (2 and 3 one group), 4
    const std::string good = slurp(journal());
    struct Case {
        const char *what;
        std::function<std::string(std::string)> damage;
        std::vector<uint64_t> loaded; // empty: the open fails
        std::string message;          // in the notice or the error
    } cases[] = {
        {"cut inside the last payload", [&](std::string b) { return b.substr(0, at[3] + kRecordHeader + 50); },
         {1, 2, 3}, "incomplete group of records at byte " + std::to_string(at[3])},
        {"cut inside the last header", [&](std::string b) { return b.substr(0, at[3] + 10); }, {1, 2, 3},
         "incomplete group"},
        {"cut between the records of a group", [&](std::string b) { return b.substr(0, at[2]); }, {1},
         "incomplete group of records at byte " + std::to_string(at[1])},
        {"zeros after the end", [&](std::string b) { return b + std::string(4096, '\0'); }, {1, 2, 3, 4},
         "incomplete group"},
        {"a payload byte altered", [&](std::string b) { b[at[1] + kRecordHeader + 40] ^= 1; return b; }, {},
         "journal: the record at byte " + std::to_string(at[1]) + " (seq 2) does not match its checksum"},
        {"a length altered", [&](std::string b) { b[at[1] + 6] = 0x7f; return b; }, {},
         "the record header at byte " + std::to_string(at[1]) + " does not match"},
        {"the last record's payload altered", [&](std::string b) { b[b.size() - 1] ^= 0x20; return b; }, {},
         "byte " + std::to_string(at[3]) + " (seq 4) does not match"},
        {"the file header altered", [&](std::string b) { b[9] ^= 1; return b; }, {}, "header at byte 0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        spit(journal(), c.damage(good));
        // the inspection tool says the same as the store
        auto [status, out] = store_tool("check " + dir_);
        EXPECT_EQ(status, c.loaded.empty() ? 1 : 0) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        std::string err;
        auto s = Store::open(dir_, &err);
        if (c.loaded.empty()) {
            EXPECT_FALSE(s);
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_NE(err.find(journal()), std::string::npos) << err;
            continue;
        }
        ASSERT_TRUE(s) << err;
        EXPECT_EQ(seqs(*s), c.loaded);
        ASSERT_EQ(s->notices().size(), 1u);
        EXPECT_NE(s->notices()[0].find(c.message), std::string::npos) << s->notices()[0];
        // the torn bytes are gone from the file, and the next group follows the last good one
        append_ok(*s, {change(9)});
        s.reset();
        auto again = open_ok();
        std::vector<uint64_t> want = c.loaded;
        want.push_back(9);
        EXPECT_EQ(seqs(*again), want);
        EXPECT_TRUE(again->notices().empty());
    }
}

TEST_F(StoreTest, DamagedSnapshot) {
    {
        auto s = open_ok();
        append_ok(*s, {change(1)});
        std::string err;
        ASSERT_TRUE(s->compact("{\"a\": 1}", 1, &err)) << err;
    }
    const std::string good = slurp(snapshot());
    EXPECT_EQ(good.substr(0, 9), "{\"a\": 1}\n");
    struct Case {
        const char *what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"a byte of the text altered", "{\"a\": 2}" + good.substr(8), "bytes 0 to 8) does not match its checksum"},
        {"text added", "  " + good, "says the text is 8 bytes long"},
        {"cut short", good.substr(0, good.size() - 5), "no trailer line"},
        {"trailer altered", good.substr(0, good.size() - 3) + "zz\n", "not a snapshot trailer"},
        {"no trailer", "{\"a\": 1}\n", "not a snapshot trailer"},
        {"empty", "", "no trailer line"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        spit(snapshot(), c.bytes);
        std::string err = open_fails();
        EXPECT_NE(err.find(snapshot() + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        auto [status, out] = store_tool("check " + dir_);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    spit(snapshot(), good);
    EXPECT_EQ(store_tool("snapshot " + dir_), std::make_pair(0, std::string("{\"a\": 1}")));
    ::unlink(snapshot().c_str());
    EXPECT_NE(open_fails().find("is missing, and"), std::string::npos);
    spit(snapshot(), good);
    ::unlink(journal().c_str());
    EXPECT_NE(open_fails().find("journal is missing beside"), std::string::npos);
}

TEST_F(StoreTest, SecondOpenerIsRefusedNamingTheHolder) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string err;
        auto s = Store::open(dir_, &err);
        char c = s ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1); // holds the store until told
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::string err = open_fails();
    EXPECT_NE(err.find("in use by another device (pid " + std::to_string(child) + ","), std::string::npos) << err;
    ASSERT_EQ(write(done[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    auto s = open_ok(); // the holder is gone
    EXPECT_EQ(slurp(dir_ + "/lock"), std::to_string(getpid()) + "\n");
    // and inside one process, a second open is refused as well
    err.clear();
    EXPECT_FALSE(Store::open(dir_, &err));
    EXPECT_NE(err.find("pid " + std::to_string(getpid())), std::string::npos) << err;
}

TEST_F(StoreTest, TemporariesAreNotRedirectedAndFilesAre0600) {
    std::string victim = dir_ + "/victim";
    spit(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/.snapshot.json.planted.tmp").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/.journal.existing.tmp").c_str()), 0);
    std::vector<std::string> names = {"planted", "fresh"};
    size_t next = 0;
    std::string path, err;
    int fd = temp_create(dir_, "snapshot.json", &path, &err, [&] { return names[next++]; });
    ASSERT_GE(fd, 0) << err;
    close(fd);
    EXPECT_EQ(path, dir_ + "/.snapshot.json.fresh.tmp");
    EXPECT_EQ(slurp(victim), "keep me");
    ::unlink(path.c_str());
    {
        auto s = open_ok(); // sweeps our temporaries: removes the links, not what they name
        append_ok(*s, {change(1)});
        ASSERT_TRUE(s->compact("{}", 1, &err)) << err;
    }
    EXPECT_EQ(slurp(victim), "keep me");
    struct stat st {};
    EXPECT_NE(lstat((dir_ + "/.snapshot.json.planted.tmp").c_str(), &st), 0);
    for (const char *f : {"lock", "journal", "snapshot.json"}) {
        ASSERT_EQ(lstat((dir_ + "/" + f).c_str(), &st), 0) << f;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    // a journal that is a symlink is not followed
    ::unlink(journal().c_str());
    ASSERT_EQ(symlink(victim.c_str(), journal().c_str()), 0);
    EXPECT_NE(open_fails().find("journal"), std::string::npos);
    EXPECT_EQ(slurp(victim), "keep me");
}

// A failed write or flush leaves memory and disk at the group before; the next append
// works once the fault is gone.
TEST_F(StoreTest, FailedWritesLeaveThePreviousState) {
    struct Case {
        const char *what;
        int fail_at; // which disk call of the append fails (0 the write, 1 the flush, 2 the cut back)
        int err;
        bool sticky;
        std::string message;
    } cases[] = {
        {"disk full in the write", 0, ENOSPC, false, "No space left on device; the change is not stored"},
        {"I/O error in the flush", 1, EIO, false, "Input/output error; the change is not stored"},
        {"the cut back fails too", 1, EIO, true, "cannot be cut back (Input/output error): the change may be on disk"},
    };
    uint64_t seq = 0;
    std::vector<uint64_t> want;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = open_ok();
        append_ok(*s, {change(++seq)});
        want.push_back(seq);
        uint64_t before = s->journal_bytes();
        std::string err;
        {
            Faults f(c.fail_at, c.err, c.sticky);
            EXPECT_FALSE(s->append({change(++seq, std::string(5000, 'f')), change(seq)}, &err));
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_EQ(s->journal_bytes(), before);
            if (c.sticky) {
                EXPECT_FALSE(s->append({change(++seq)}, &err)); // still cannot cut back
            }
        }
        append_ok(*s, {change(++seq)});
        want.push_back(seq);
        s.reset();
        auto again = open_ok();
        EXPECT_EQ(seqs(*again), want);
        EXPECT_TRUE(again->notices().empty());
    }
}

// A real full file system: a small tmpfs filled up, then given room again.
TEST_F(StoreTest, FullFileSystemThenRoom) {
    std::string mnt = dir_ + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string path, *dir, saved;
        ~Unmount() { umount(path.c_str()), *dir = saved; }
    } unmount{mnt, &dir_, dir_};
    dir_ = mnt;
    {
        auto s = open_ok();
        append_ok(*s, {change(1)});
        std::string filler = mnt + "/filler", err;
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        std::string block(4096, 'z');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        uint64_t before = s->journal_bytes();
        EXPECT_FALSE(s->append({change(2, std::string(20000, 'y'))}, &err));
        EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
        EXPECT_EQ(s->journal_bytes(), before);
        EXPECT_FALSE(s->compact("{}", 1, &err));
        ::unlink(filler.c_str());
        append_ok(*s, {change(3, std::string(20000, 'y'))});
    }
    EXPECT_EQ(seqs(*open_ok()), (std::vector<uint64_t>{1, 3}));
}

TEST_F(StoreTest, LoneRunningJsonIsImported) {
    const std::string running = "{\"Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven\": {}}\n";
    spit(dir_ + "/running.json", running);
    {
        auto s = open_ok();
        EXPECT_EQ(s->snapshot_json(), running);
        EXPECT_EQ(s->snapshot_seq(), 0u);
        ASSERT_EQ(s->notices().size(), 1u);
        EXPECT_NE(s->notices()[0].find("imported"), std::string::npos);
        append_ok(*s, {change(1)});
    }
    EXPECT_EQ(slurp(dir_ + "/running.json.imported"), running);
    struct stat st {};
    EXPECT_NE(stat((dir_ + "/running.json").c_str(), &st), 0);
    auto s = open_ok();
    EXPECT_EQ(s->snapshot_json(), running);
    EXPECT_EQ(seqs(*s), std::vector<uint64_t>{1});
    EXPECT_TRUE(s->notices().empty());
}

// The states a stop leaves inside an import: each opens to the imported file.
TEST_F(StoreTest, InterruptedImportIsFinished) {
    const std::string running = "{\"x\": 1}";
    for (int stop_after : {0, 1}) { // 0: only the new journal is there; 1: the snapshot too
        SCOPED_TRACE(stop_after);
        std::system(("rm -rf " + dir_ + "/*").c_str());
        spit(dir_ + "/running.json", running);
        spit(journal(), journal_header(0));
        if (stop_after == 1) spit(snapshot(), snapshot_encode(running, 0));
        auto s = open_ok();
        EXPECT_EQ(s->snapshot_json(), running);
        EXPECT_EQ(slurp(dir_ + "/running.json.imported"), running);
    }
    // a running.json beside a snapshot that says otherwise is left alone, and said so
    spit(dir_ + "/running.json", "{\"y\": 2}");
    auto s = open_ok();
    EXPECT_EQ(s->snapshot_json(), running);
    ASSERT_EQ(s->notices().size(), 1u);
    EXPECT_NE(s->notices()[0].find("is not read"), std::string::npos);
}

// Compaction keeps the latest reserved record of each kind and every record after the
// snapshot; a fault at any one of its disk calls (as a kill there would) leaves a state that
// opens to the same configuration, and the store goes on working.
TEST_F(StoreTest, CompactionKeepsEverythingAtEveryStep) {
    // the test's "configuration": the snapshot's words, the changes' payloads, and the
    // latest reserved record of each kind
    auto effective = [](const Store &s) {
        std::string all = s.snapshot_json();
        std::map<int, std::string> reserved;
        for (auto &r : s.loaded_records()) {
            if (r.kind == RecordKind::Change) all += " " + r.payload;
            else reserved[int(r.kind)] = r.payload;
        }
        all += " |";
        for (auto &[kind, payload] : reserved) all += " " + std::to_string(kind) + ":" + payload;
        return all;
    };
    std::string want;
    for (int fail_at = 0;; ++fail_at) {
        SCOPED_TRACE(fail_at);
        std::system(("rm -rf " + dir_ + "/* " + dir_ + "/.[a-z]*").c_str());
        auto s = open_ok();
        append_ok(*s, {change(1), {RecordKind::RollbackPoint, 1, "old-rp"}});
        append_ok(*s, {change(2), {RecordKind::Candidate, 2, "cand"}});
        append_ok(*s, {change(3), {RecordKind::RollbackPoint, 3, "rp"}});
        append_ok(*s, {change(4)});
        std::string err;
        bool ok;
        int calls;
        {
            Faults f(fail_at, EIO);
            ok = s->compact(" c1 c2 c3", 3, &err);
            calls = Faults::calls;
        }
        if (ok) {
            EXPECT_EQ(fail_at, calls) << "a compaction that met a fault said it succeeded";
        } else {
            EXPECT_FALSE(err.empty());
        }
        append_ok(*s, {change(5)});
        s.reset();
        auto again = open_ok();
        if (fail_at == 0) want = effective(*again);
        EXPECT_EQ(effective(*again), want);
        if (ok) {
            EXPECT_EQ(want, " c1 c2 c3 c4 c5 | 2:rp 3:cand");
            EXPECT_EQ(again->snapshot_seq(), 3u);
            EXPECT_EQ(seqs(*again), (std::vector<uint64_t>{2, 3, 4, 5}));
            // a second compaction carries the reserved records on
            ASSERT_TRUE(again->compact(" c1 c2 c3 c4 c5", 5, &err)) << err;
            again.reset();
            EXPECT_EQ(effective(*open_ok()), want);
            break;
        }
        ASSERT_LT(fail_at, 20) << "compaction never succeeded";
    }
}

// Only the directory flush fails (the first one after the snapshot's rename, or the one
// after the journal's): the compaction says the new file may be on disk, a commit into a
// journal whose name may not be on disk fails until the flush works again, nothing is lost.
TEST_F(StoreTest, FailedDirectoryFlushSaysTheNewFileMayBeOnDisk) {
    struct Case {
        int fail_at;
        std::string file;
        bool append_fails;
    } cases[] = {{0, "snapshot.json", false}, {1, "journal", true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::system(("rm -rf " + dir_ + "/* " + dir_ + "/.[a-z]*").c_str());
        auto s = open_ok();
        append_ok(*s, {change(1)});
        std::string err;
        {
            Faults f(c.fail_at, EIO, true);
            StoreIo only_fsync = store_io_system();
            only_fsync.fsync = store_io().fsync;
            store_io() = only_fsync;
            EXPECT_FALSE(s->compact(" c1", 1, &err));
            EXPECT_NE(err.find(c.file + " was replaced, but cannot flush the directory"), std::string::npos) << err;
            EXPECT_NE(err.find("the new file may or may not be on disk"), std::string::npos) << err;
            err.clear();
            EXPECT_EQ(s->append({change(2)}, &err), !c.append_fails) << err;
            if (c.append_fails) {
                EXPECT_NE(err.find("the change is not stored"), std::string::npos) << err;
            }
        }
        append_ok(*s, {change(3)});
        s.reset();
        auto again = open_ok();
        EXPECT_EQ(again->snapshot_json(), " c1");
        std::vector<uint64_t> want = {2, 3};
        if (c.append_fails) want = {3};
        EXPECT_EQ(seqs(*again), want);
    }
}

} // namespace
