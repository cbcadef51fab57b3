// What a subscription sends, free of the streams: a SubscriptionList checked and
// resolved into entries, and an entry's notification, either of every value (initial
// sync, poll, heartbeat, a plain sample) or of what changed since the last one
// (updates of changed leaves, deletes of the topmost nodes that went).
#pragma once

#include <grpcpp/support/status.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/dev_device.hpp"
#include "gnmi.pb.h"
#include "gnmi/gnmi_path.hpp"

namespace octdev::gnmi {

struct Entry {
    ResolvedPath path;
    bool on_change = false;     // else sampled
    uint64_t sample_ns = 0;     // sampled entries
    uint64_t heartbeat_ns = 0;  // 0: none
    bool suppress = false;      // sampled entries: changes only
    // the values last sent, by path text; kept for entries that send changes. An item
    // holds its own path element only (the whole path of the entry's matches alone): a
    // path is built again from the chain of parents when it is sent.
    struct Item {
        std::string name;                                       // the element's name, as in a sent path
        std::vector<std::pair<std::string, std::string>> keys; // a list entry's keys
        std::string value; // the leaf's JSON text ("" for an inner node)
        const std::pair<const std::string, Item> *parent = nullptr; // in the same map; null for a match
        std::unique_ptr<::gnmi::Path> whole;                   // a match's whole path
        bool leaf = false;
        bool holder = false; // a non-presence container: not data of its own
    };
    using Items = std::map<std::string, Item>;
    std::shared_ptr<const Items> last; // shared by entries of one path that read the same data
    bool primed = false;
    int64_t next_sample = 0, next_heartbeat = 0; // CLOCK_MONOTONIC ns
    bool keys_wild = false;                      // some key of the path is "*"
    // a heartbeat counts from the entry's last message, not its last heartbeat
    bool beat_after_send = false;
    // samples at the wall clock's multiples of the interval; streams sampling the same path
    // in the same encoding at one such time share one read and one message
    bool aligned = false;
    // set by each full notification: 1 when the path named data, 0 when not
    std::shared_ptr<std::atomic<int>> found;
    std::vector<std::string> key_values;         // the path's concrete key values
    bool diffs() const { return on_change || suppress; }
};

struct Plan {
    ::gnmi::SubscriptionList::Mode mode = ::gnmi::SubscriptionList::STREAM;
    ::gnmi::Encoding encoding = ::gnmi::JSON_IETF;
    bool updates_only = false;
    std::string target;
    std::vector<Entry> entries;
};

// One read of a path, shared by the entries of that path at one moment.
struct Snapshot {
    int64_t time_ns = 0; // CLOCK_REALTIME of the read: the notifications' timestamp
    lyd_node *tree = nullptr;
    std::vector<const lyd_node *> matches;
    grpc::Status status;
    std::shared_ptr<const Entry::Items> flat; // made on first use
    Snapshot() = default;
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot() { lyd_free_all(tree); }
};
// A read at at_ns (0: now).
void snapshot_read(Device &dev, const ResolvedPath &p, Snapshot *s, int64_t at_ns = 0);

// INVALID_ARGUMENT / UNIMPLEMENTED for what the device does not take.
grpc::Status plan_subscription(const ly_ctx *ctx, const ::gnmi::SubscriptionList &list, Plan *plan);
// The entry's notification into *n (timestamp set); *any is false when it holds nothing.
// snap: a read of e.path at this moment, or null to read here.
grpc::Status entry_notify(Device &dev, Entry &e, ::gnmi::Encoding enc, bool full, Snapshot *snap,
                          ::gnmi::Notification *n, bool *any);
// The key values a native diff touches (list keys of every node in it).
std::set<std::string> diff_keys(const lyd_node *diff);
// The whole path of an item of these values.
::gnmi::Path item_path(const Entry::Item &it);
// True when a change touching these key values may concern the entry.
bool entry_concerned(const Entry &e, const std::set<std::string> &keys);

} // namespace octdev::gnmi
