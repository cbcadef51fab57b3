// NETCONF subtree filtering (RFC 6241, 6) of a data tree.
//
// Filter nodes are typed or opaque libyang nodes (keyless entries and value-less
// leaves are legal in a filter). A filter node without a namespace matches any.
// At each level: content-match nodes (leaves with a value) must all match a sibling
// of the data node, else the data node is not selected; with only content-match
// nodes the whole data node is selected; otherwise the matching content-match leaves,
// the selection nodes (no value, no children) and the non-empty results of the
// containment nodes are selected.
#pragma once

#include <libyang/libyang.h>

#include "core/dev_print.hpp"

namespace octdev {

// Appends to *out (first sibling, may be null) the parts of the data siblings that
// the filter siblings select. False when the output could not be built.
bool filter_apply(const lyd_node *filter, const lyd_node *data, lyd_node **out);
// The same selection printed as XML into out, straight from the data: nothing is copied.
bool filter_print(const lyd_node *filter, const lyd_node *data, XmlPrinter &out);

} // namespace octdev
