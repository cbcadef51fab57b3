// What the device asks of the model translation: an OpenConfig edit as a native
// edit, and the OpenConfig view of the native trees.
#pragma once

#include <libyang/libyang.h>

#include <cstring>
#include <string>

#include "core/dev_error.hpp"
#include "core/dev_tree.hpp"

namespace octdev {

class Translator {
public:
    static constexpr const char *kOcNs = "http://openconfig.net/yang/telemetry";

    virtual ~Translator() = default;
    // Whether a top node of a filter is the OpenConfig root (a filter without a namespace names any).
    static bool is_oc_root(const lyd_node *f) {
        std::string ns = tree_ns(f);
        return (ns.empty() || ns == kOcNs) && !std::strcmp(tree_name(f), "telemetry-system");
    }
    // Whether a read with this filter (has_filter false: none) translates anything.
    static bool reads_oc(bool has_filter, const lyd_node *filter) {
        for (const lyd_node *f = has_filter ? filter : nullptr; f; f = f->next)
            if (is_oc_root(f)) return true;
        return !has_filter;
    }
    // The native edit (with ietf-netconf:operation metadata) of one OpenConfig root.
    virtual MaybeError edit_to_native(const lyd_node *oc_root, Op default_op, const lyd_node *running,
                                      lyd_node **native) = 0;
    // The OpenConfig tree of the native trees (oper and priv null for a configuration read),
    // selected by the OpenConfig nodes of the filter when has_filter.
    virtual MaybeError read_oc(const lyd_node *running, const lyd_node *oper, const lyd_node *priv, bool has_filter,
                               const lyd_node *filter, bool with_state, lyd_node **oc) = 0;
};

} // namespace octdev
