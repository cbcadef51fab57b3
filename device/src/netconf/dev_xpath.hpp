// NETCONF XPath filters (RFC 6241, 8.9) on get and get-config.
//
// libyang parses the select as its xpath1.0 type: the message's prefixes must name modules
// (else the rpc is refused at the parse), and its canonical text names them by module.
// A read goes in two steps: a subtree filter made of the leading child steps of
// each branch of the expression (names and key predicates) selects from the datastore
// what the expression can reach at most, so that a path with keys translates only
// those entries into OpenConfig; the expression itself then selects from that.
// An expression without such a leading path (`//x`, a function) reads everything.
#pragma once

#include <libyang/libyang.h>

#include <string>

#include "core/dev_error.hpp"

namespace octdev {

// The select of the filter with module names as prefixes.
MaybeError xpath_select_of(const lyd_node *filter, std::string *select);
// The XML of a subtree filter covering every node the expression can select; "" when
// the whole datastore is needed.
std::string xpath_prefilter(const ly_ctx *ctx, const std::string &select);
// The nodes of the data siblings that the expression selects, with their subtrees and
// their ancestors (list keys included), in *out.
MaybeError xpath_select(const std::string &select, const lyd_node *data, lyd_node **out);

} // namespace octdev
