// The with-defaults parameter of get and get-config (RFC 6243): basic mode explicit, also
// report-all, report-all-tagged and trim. The datastore keeps no default nodes, so explicit
// is the data as kept; the report-all modes add the schema's defaults to the reply's trees
// before the filter selects (so that the filter decides which of them are reported); the
// printer's flags do the rest.
#pragma once

#include <libnetconf2/netconf.h>
#include <libyang/libyang.h>

#include <cstdint>
#include <string>

namespace octdev {

// The mode asked by the rpc's with-defaults leaf; NC_WD_EXPLICIT when there is none.
NC_WD_MODE wd_mode_of(const lyd_node *rpc);
// Whether the mode needs the schema's default nodes in the data before the selection.
bool wd_needs_defaults(NC_WD_MODE mode);
// Adds the default nodes (and non-presence containers) below each of the siblings, state
// ones only with_state. False when libyang fails.
bool wd_add_defaults(lyd_node *data, bool with_state);
// The printer flags of the mode.
uint32_t wd_print_flags(NC_WD_MODE mode);
// libyang 2.1.30 tags defaults with the module's namespace
// (urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults); RFC 6243 puts the default
// attribute in urn:ietf:params:xml:ns:netconf:default:1.0. Rewrites the printed XML's tags
// (only inside tags: element text is never touched).
std::string wd_tag_namespace(const char *xml);

} // namespace octdev
