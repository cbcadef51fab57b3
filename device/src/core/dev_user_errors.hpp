// Faults of an edit reported on the user's own node, through the translator's checks
// (yangedge): duplicate list entries, OpenConfig keys that differ from their config copy,
// values the native model has no name for, nodes the device's deviations remove.
#pragma once

#include <libyang/libyang.h>

#include <string>

#include "core/dev_error.hpp"

namespace octdev {

// Duplicate list entries anywhere in an edit's top-level siblings (and below).
MaybeError user_duplicate_entries(const lyd_node *config);
// An OpenConfig edit root refused before its translation, on the OpenConfig node.
MaybeError user_openconfig_edit(const lyd_node *oc_root);
// The message for an opaque node the schema does not have: that a deviation removes it, or
// "unknown element NAME", with the namespace it needs when it is a top-level node of
// another namespace (or of none).
std::string user_unknown_element(const lyd_node *e);
// The namespaces of the modules with a top-level node of this name (of configuration
// only, if asked), " or " between them; "" when none has one.
std::string user_top_level_namespace(const ly_ctx *ctx, const std::string &name, bool config_only);

} // namespace octdev
