// Folding the journal's change records on helper processes (see dev_replay.hpp).
#include "core/dev_replay.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "core/dev_change.hpp"
#include "core/dev_tree.hpp"

namespace octdev {

namespace {

// True when the calling thread is the process's only one (fork() then copies a sound state).
bool single_threaded() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8)) == 1;
    return false;
}

bool write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// A replay puts an entry it creates at the end of its list, also where it had deleted that
// entry before; the merged change keeps such an entry in its old place instead. A share
// therefore also hands back the list entries its records created from the first such entry
// on, in the order of their last creation: moved to their lists' ends in that order after
// the share's net change, they stand where the records put them.
class Moves {
public:
    // Notes the list entries diff creates, given the net change before it (level by level).
    void created(const lyd_node *diff, const lyd_node *net, bool inherited_create) {
        for (const lyd_node *d = diff; d; d = d->next) {
            const char *op = change_own_op(d);
            bool create = op ? !std::strcmp(op, "create") : inherited_create;
            lyd_node *before = nullptr;
            if (net) lyd_find_sibling_first(net, d, &before);
            const char *was = before ? change_op(before) : nullptr;
            bool again = was && !std::strcmp(was, "delete"); // it was there, and deleted
            if (create && d->schema && d->schema->nodetype == LYS_LIST) {
                // entries created before the first such entry come in their order anyway
                moved_ = moved_ || again;
                if (moved_) note(d);
            }
            // a fresh subtree is put in place as it is; one that was there before, entry by entry
            if (!create || again) created(lyd_child(d), before ? lyd_child(before) : nullptr, create);
        }
    }
    // Forgets the entries noted at or below the nodes diff deletes.
    void deleted(const lyd_node *diff) {
        if (order_.empty()) return;
        for (const lyd_node *d = diff; d; d = d->next) {
            const char *op = change_own_op(d);
            if (op && !std::strcmp(op, "delete")) forget(d);
            else if (!op || std::strcmp(op, "create")) deleted(lyd_child(d));
        }
    }
    // The entries' paths in their order, or none when no entry had been there before.
    std::vector<std::string> take() const {
        if (!moved_) return {};
        std::vector<std::pair<uint64_t, std::string>> v;
        for (auto &[path, at] : order_) v.emplace_back(at, path);
        std::sort(v.begin(), v.end());
        std::vector<std::string> out;
        for (auto &e : v) out.push_back(std::move(e.second));
        return out;
    }

private:
    void note(const lyd_node *n) { order_[tree_path(n)] = next_++; }
    void forget(const lyd_node *n) {
        std::string p = tree_path(n);
        for (auto it = order_.lower_bound(p); it != order_.end() && it->first.compare(0, p.size(), p) == 0;)
            it = it->first.size() == p.size() || it->first[p.size()] == '/' ? order_.erase(it) : std::next(it);
    }
    std::map<std::string, uint64_t> order_;
    uint64_t next_ = 0;
    bool moved_ = false;
};

// The net change of records[begin, end) in diff JSON, and the entries to move after it;
// false when a record does not parse or does not merge.
bool fold(const ly_ctx *ctx, const std::vector<StoreRecord> &records, size_t begin, size_t end, std::string *out,
          std::vector<std::string> *moved) {
    lyd_node *net = nullptr;
    Moves moves;
    bool ok = true;
    for (size_t i = begin; ok && i < end; ++i) {
        if (records[i].kind != RecordKind::Change) continue;
        lyd_node *diff = nullptr;
        std::string err;
        ok = change_parse(ctx, records[i].payload, &diff, &err);
        if (!ok || !diff) continue;
        moves.deleted(diff);
        moves.created(diff, net, false);
        if (!net) {
            net = diff;
            continue;
        }
        ok = lyd_diff_merge_all(&net, diff, 0) == LY_SUCCESS;
        lyd_free_all(diff);
    }
    if (ok) *out = net ? change_print(net) : "";
    ok = ok && (!net || !out->empty());
    lyd_free_all(net);
    *moved = moves.take();
    return ok;
}

void put_u64(std::string *out, uint64_t v) { out->append(reinterpret_cast<const char *>(&v), sizeof v); }

bool get_u64(const std::string &in, size_t *at, uint64_t *v) {
    if (in.size() - *at < sizeof *v) return false;
    std::memcpy(v, in.data() + *at, sizeof *v);
    *at += sizeof *v;
    return in.size() - *at >= *v;
}

[[noreturn]] void helper_main(const ly_ctx *ctx, const std::vector<StoreRecord> &records, size_t begin, size_t end,
                              int fd, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a device killed during its start takes its helpers along
    if (getppid() != parent) _exit(1);
    // "+", then the net change and each entry to move, each after its length
    std::string net, out = "+";
    std::vector<std::string> moved;
    bool ok = fold(ctx, records, begin, end, &net, &moved);
    put_u64(&out, net.size());
    out += net;
    for (const std::string &m : moved) {
        put_u64(&out, m.size());
        out += m;
    }
    bool sent = ok ? write_all(fd, out.data(), out.size()) : write_all(fd, "-", 1);
    _exit(sent ? 0 : 1); // no destructor or exit handler of the device runs here
}

} // namespace

unsigned replay_helpers_default() {
    // the cores this process may run on; with two, helpers beside the snapshot's parse still
    // split the journal's work with it
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return cores > 1 ? 4 : 0;
}

ReplayFold::ReplayFold(const ly_ctx *ctx, const std::vector<StoreRecord> &records, unsigned helpers,
                       size_t min_bytes) {
    size_t total = 0;
    for (const StoreRecord &r : records)
        if (r.kind == RecordKind::Change) total += r.payload.size();
    if (!helpers || total < min_bytes || total == 0 || !single_threaded()) return;
    // contiguous shares of about equal bytes
    size_t share = total / helpers + 1, begin = 0, bytes = 0;
    pid_t self = getpid();
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].kind == RecordKind::Change) bytes += records[i].payload.size();
        if (bytes < share && i + 1 < records.size()) continue;
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            helper_main(ctx, records, begin, i + 1, p[1], self);
        }
        close(p[1]);
        if (pid < 0) {
            close(p[0]);
            break;
        }
        helpers_.push_back({pid, p[0]});
        begin = i + 1;
        bytes = 0;
    }
    if (begin != records.size()) end_helpers(); // a helper could not be started: no fold at all
}

ReplayFold::~ReplayFold() { end_helpers(); }

void ReplayFold::end_helpers() {
    for (const Helper &h : helpers_) {
        kill(h.pid, SIGKILL);
        close(h.fd);
        waitpid(h.pid, nullptr, 0);
    }
    helpers_.clear();
}

bool ReplayFold::take(std::vector<Share> *shares) {
    bool ok = true;
    shares->clear();
    for (const Helper &h : helpers_) {
        std::string out;
        char buf[1 << 16];
        for (;;) {
            ssize_t n = read(h.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        close(h.fd);
        int status = 0;
        while (waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty() && out[0] == '+';
        Share share;
        size_t at = 1;
        uint64_t n = 0;
        ok = ok && get_u64(out, &at, &n);
        if (ok) share.net = out.substr(at, n), at += n;
        while (ok && at < out.size()) {
            ok = get_u64(out, &at, &n);
            if (ok) share.moved.push_back(out.substr(at, n)), at += n;
        }
        shares->push_back(std::move(share));
    }
    helpers_.clear();
    return ok;
}

} // namespace octdev
