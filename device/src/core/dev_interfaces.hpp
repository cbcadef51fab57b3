// The device's simulated interfaces: their profile, the values of each at a time, and
// their openconfig-interfaces data tree.
//
// For the stream code (a cheap read of values, no libyang, no lock):
//   const Interfaces &ifs = dev.interfaces();
//   size_t n = ifs.size();                         // interfaces, in ifindex order
//   const IfSpec &s = ifs.spec(i);                 // name, type, mtu, ... (fixed at the start)
//   std::optional<size_t> i = ifs.find("eth1");    // by name
//   IfSample v = ifs.sample(i, t_ns);              // state and counters at CLOCK_REALTIME t_ns
//   int64_t t = ifs.next_flap(after_ns, &which);   // the next oper-status change (0: none)
// Every value is a pure function of the time: an idle device costs nothing, and the values
// at a notification's timestamp are exactly what the profile's formulas give.
//
// Formulas (up_ns: the nanoseconds since the start that the interface was up; rates whole
// bits per second: bps = speed-mbps x load x 10^6, rounded down; shares in parts per 10^9):
//   octets = up_ns x bps / (8 x 10^9)                 pkts = octets-rate / packet-size, alike
//   multicast, broadcast, errors, discards = the packet formula x their share
//   unicast = the packet formula x (1 - multicast-share - broadcast-share)
// each rounded down on its own (so the three kinds may sum up to 2 below pkts), modulo 2^64.
// A flap of period P, length D, offset O: DOWN in [start + O + kP, start + O + kP + D);
// each start and end of a flap is one carrier transition and the last one is last-change
// (the start before any). last-clear is the start.
#pragma once

#include <libyang/libyang.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ye_models.hpp"

namespace octdev {

inline constexpr const char *kOcInterfacesModule = yangedge::kInterfacesModule;

// One interface as the profile makes it (after defaults and the seed's draws).
struct IfSpec {
    std::string name;
    std::string type = "ethernetCsmacd"; // an identity of octelemetry-interfaces
    std::string description;
    bool enabled = true;
    uint16_t mtu = 1500;
    uint32_t speed_mbps = 10000;
    uint64_t in_bps = 0, out_bps = 0; // whole bits per second
    uint32_t packet_size = 500;
    uint64_t multicast_ppb = 10000000, broadcast_ppb = 1000000; // parts per 10^9 of the packets
    uint64_t error_ppb = 1000, discard_ppb = 10000;
    // flaps: none when period_ns is 0
    int64_t flap_period_ns = 0, flap_down_ns = 0, flap_offset_ns = 0;
};

struct IfCounters {
    uint64_t in_octets = 0, in_pkts = 0, in_unicast_pkts = 0, in_broadcast_pkts = 0, in_multicast_pkts = 0;
    uint64_t in_discards = 0, in_errors = 0;
    uint64_t out_octets = 0, out_pkts = 0, out_unicast_pkts = 0, out_broadcast_pkts = 0, out_multicast_pkts = 0;
    uint64_t out_discards = 0, out_errors = 0;
    uint64_t carrier_transitions = 0;
    int64_t last_clear_ns = 0;
};

// An interface's state at one time.
struct IfSample {
    bool up = false;         // oper-status UP, else DOWN
    int64_t last_change_ns = 0;
    IfCounters counters;
};

// The profile as read from its file, before the interfaces are made of it. Loads are in
// parts per 10^9 of the line rate; -1: not given.
struct IfProfile {
    uint64_t seed = 1;
    std::optional<uint32_t> count;
    std::string name_prefix = "eth";
    IfSpec defaults;                  // what a generated interface is; a listed one starts from it
    int64_t load = 100000000, in_load = -1, out_load = -1, load_spread = 0;
    bool offset_given = false;        // the defaults' flap offset: else drawn for each generated one
    struct Listed {
        IfSpec spec; // the defaults with the interface's own leaves (its flap offset 0 unless given)
        int64_t load = -1, in_load = -1, out_load = -1, load_spread = -1;
    };
    std::vector<Listed> listed;
};

// Reads profiles: RFC 7951 JSON of octelemetry-interfaces-profile (found in search_dirs),
// checked by libyang against that module and by the rules it states in words.
class IfProfileParser {
public:
    explicit IfProfileParser(const std::vector<std::string> &search_dirs);
    ~IfProfileParser();
    IfProfileParser(const IfProfileParser &) = delete;
    IfProfileParser &operator=(const IfProfileParser &) = delete;
    // False and *error when the module could not be loaded.
    bool ready(std::string *error) const;
    // False and *error (libyang's message, or the rule broken) when the profile is not sound.
    bool parse(const std::string &json, IfProfile *out, std::string *error) const;

private:
    ly_ctx *ctx_ = nullptr;
    std::string error_;
};

// The parts of an interface entry a read needs (the rest is not built).
struct IfParts {
    bool config = true;
    bool state = true;          // the state container
    bool counters_only = false; // of state, only counters
};

class Interfaces {
public:
    static constexpr uint32_t kDefaultCount = 4;
    static constexpr uint32_t kMaxCount = 100000;

    // The default interfaces (kDefaultCount of them, or count when given, at most kMaxCount).
    Interfaces(int64_t start_ns, std::optional<uint32_t> count = std::nullopt);
    // The interfaces of a parsed profile; count (the command line's) overrides the profile's.
    // False and *error when the count is below the interfaces listed.
    bool build(const IfProfile &p, std::optional<uint32_t> count, std::string *error);

    size_t size() const { return specs_.size(); }
    const IfSpec &spec(size_t i) const { return specs_[i]; }
    std::optional<size_t> find(const std::string &name) const;
    int64_t start_ns() const { return start_ns_; }

    // The values of interface i at t_ns (CLOCK_REALTIME; a time before the start reads as the start).
    IfSample sample(size_t i, int64_t t_ns) const;
    // The first time after after_ns that some interface's oper-status changes, with those
    // interfaces in *which; 0 when none ever does. Costs one pass over the flapping ones.
    int64_t next_flap(int64_t after_ns, std::vector<size_t> *which) const;

    // The /openconfig-interfaces:interfaces tree at t_ns of the named interfaces (all when
    // names is null), with state or configuration only, of the parts asked for (keys
    // always); null when there is none or on failure of memory.
    lyd_node *tree(const ly_ctx *ctx, int64_t t_ns, const std::vector<std::string> *names, bool with_state,
                   IfParts parts = IfParts{}) const;

private:
    int64_t start_ns_;
    std::vector<IfSpec> specs_;
    std::unordered_map<std::string, size_t> by_name_;
    std::vector<size_t> flapping_;
    void index();
};

// The interfaces of the command line: the profile file's (none: the defaults) with count
// overriding its count, starting at start_ns; null and *error when the file cannot be read
// (at most kMaxProfileBytes) or is not sound.
inline constexpr size_t kMaxProfileBytes = 16u << 20;
std::unique_ptr<Interfaces> interfaces_load(const std::string &profile_file, std::optional<uint32_t> count,
                                            const std::vector<std::string> &search_dirs, int64_t start_ns,
                                            std::string *error);

// The interfaces a subtree filter asks for: false when no top filter node names
// openconfig-interfaces' interfaces; *all, else the names content-matched (when every
// interface filter node names one); with parts, the parts of the entries it can select.
bool if_filter_names(const lyd_node *filter, bool *all, std::vector<std::string> *names, IfParts *parts = nullptr);

} // namespace octdev
