// Helpers over libyang data nodes that treat typed and opaque nodes alike.
#pragma once

#include <libyang/libyang.h>

#include <string>

namespace octdev {

inline constexpr const char *kNetconfNs = "urn:ietf:params:xml:ns:netconf:base:1.0";

enum class Op { None, Merge, Replace, Create, Delete, Remove };

const char *tree_name(const lyd_node *n);
// Namespace of the node's module ("" for an opaque node without one).
std::string tree_ns(const lyd_node *n);
// Canonical value of a typed term, the text of an opaque node, null for inner nodes.
const char *tree_value(const lyd_node *n);
// The node's own ietf-netconf:operation; false when it has none. *bad (left as it was when the
// operation is sound) says why it is not: no known operation (empty included), or more than one.
bool tree_own_op(const lyd_node *n, Op *op, std::string *bad);
bool op_parse(const char *text, Op *op);
// The siblings from first (and what is below them) delete or remove something and create
// or merge nothing (the keys of the entries on the way only name them).
bool tree_only_deletes(const lyd_node *first);
const char *op_name(Op op);
// Instance path of a node ("/module:a/b[k='v']").
std::string tree_path(const lyd_node *n);
// Schema of the node, resolved by name under its parent's schema for an opaque node.
const lysc_node *tree_schema(const lyd_node *n, const ly_ctx *ctx);
// Takes n out of its tree; *top follows when n was the first top-level node (top may be
// null for a node below the top level).
void tree_unlink(lyd_node **top, lyd_node *n);
// Puts n under parent (at the top level when null); a list entry goes after its list's last.
void tree_insert(lyd_node **top, lyd_node *parent, lyd_node *n);
// Moves a list entry behind its list's last entry (top may be null below the top level).
void tree_to_list_end(lyd_node **top, lyd_node *n);
// Entries a and b of the same list trade their non-key children (a list entry keeps its
// keys: they name it); each child list's entries keep their order.
void tree_swap_children(lyd_node *a, lyd_node *b);
// n was just put at its list's end: when anchor is an entry of that list, the entries from
// anchor on move behind n, so that n stands where anchor stood.
void tree_place_before(lyd_node **top, lyd_node *n, lyd_node *anchor);

} // namespace octdev
