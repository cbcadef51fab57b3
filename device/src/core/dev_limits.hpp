// The longest key values the OpenConfig view can name.
//
// The mapping library names each OpenConfig list entry it builds by a keyed path written
// into the framework's fixed record of 1,000 bytes (999 and the terminator): the list's
// path, the key quoted, and the path's fixed text. A longer key would be kept and then
// fail every unfiltered OpenConfig read, so an edit (native or OpenConfig, over either
// protocol) that sets one is refused on the node that carries it. A delete or remove may
// still name such an entry (one that a store written before this check holds).
#pragma once

#include <libyang/libyang.h>

#include <cstddef>

#include "core/dev_error.hpp"

namespace octdev {

// The first node of the edit (not below a delete or remove, nor the key of an entry named
// only to delete below it) whose value is longer than its limit: invalid-value naming the
// node and the limit.
MaybeError edit_check_lengths(const lyd_node *edit);

} // namespace octdev
