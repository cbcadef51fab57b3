// Referential integrity of the native running configuration: every subscription's
// sensor profile names an existing sensor group, and every destination profile an
// existing destination group. The full check is linear; the index checks a change.
#pragma once

#include <libyang/libyang.h>

#include <string>
#include <unordered_map>

#include "core/dev_error.hpp"

namespace octdev {

// The first dangling reference as an rpc-error naming the referring leaf: the native one, or
// for an OpenConfig edit the OpenConfig list key of the profile (the native path in the message).
MaybeError integrity_check(const lyd_node *running, bool openconfig = false);

// The checks of a configuration read at the start, as an edit would have been checked: only
// native configuration at the top, no two list entries with the same keys, every reference
// resolved. The error names the node.
MaybeError integrity_check_start(const lyd_node *running);

// How many profiles name each sensor group and each destination group, kept with the
// configuration so that an edit checks only what its change adds and removes.
class RefIndex {
public:
    void rebuild(const lyd_node *running);
    // Checks a change (libyang diff form) that has been applied to running: each profile it
    // adds names an existing group, and no group it removes is still named. On success the
    // change is counted in; on failure nothing is, and the error is the one the full check
    // gives on running.
    MaybeError check_and_count(const lyd_node *running, const lyd_node *diff, bool openconfig);
    // Takes a counted change back out; running is the configuration without it.
    void uncount(const lyd_node *running, const lyd_node *diff);

private:
    std::unordered_map<std::string, long> sensor_, dest_;
};

} // namespace octdev
