// NETCONF edit-config semantics (RFC 6241, 7.2) applied to a data tree.
//
// Each edit node carries its own ietf-netconf:operation or inherits one: below
// create, create; below merge, replace and none, the parent's operation (replace
// clears the node first, so its children merge into an empty node); below delete
// and remove nothing is applied (the children only name the node). Lists are
// matched by their keys. A node with operation none (the default operation none)
// must exist unless it is a non-presence container. A key leaf that carries delete
// or remove is refused: a key names its entry and goes only with the entry.
#pragma once

#include <libyang/libyang.h>

#include "core/dev_error.hpp"
#include "core/dev_tree.hpp"

namespace octdev {

class Changes;

// Applies the edit siblings to *target (first sibling, may be null or become null), in
// place. On failure *target may be half changed: with rec, every change is recorded there
// (rec->undo() restores the tree exactly); without, apply to a tree of your own.
MaybeError edit_apply(lyd_node **target, const lyd_node *edit, Op default_op, Changes *rec = nullptr);
// The same for one top-level edit node without its siblings.
MaybeError edit_apply_root(lyd_node **target, const lyd_node *root, Op default_op, Changes *rec = nullptr);

// The node among the siblings from first that edit node e names (lists by keys), or null.
lyd_node *edit_match(lyd_node *first, const lyd_node *e);

// Checks that every opaque node of an edit is a value-less delete or remove of a
// known leaf, and every operation is known; the error names the first other node.
MaybeError edit_check_nodes(const lyd_node *edit);

} // namespace octdev
