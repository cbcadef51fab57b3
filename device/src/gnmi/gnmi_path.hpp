// gNMI paths on the device's data: a Path (prefix, origin, elem names and keys,
// wildcards) resolved against the schema of both model sets, turned into a subtree
// selection for the core's read, matched against the data read, and built back
// from a data node.
#pragma once

#include <grpcpp/support/status.h>
#include <libyang/libyang.h>

#include <string>
#include <utility>
#include <vector>

#include "gnmi.pb.h"

namespace octdev::gnmi {

struct Elem {
    std::string module; // explicit or inherited module name ("" under a wildcard)
    std::string name;   // "*" any one level, "..." any number of levels
    std::vector<std::pair<std::string, std::string>> keys; // value "*" matches any
    const lysc_node *schema = nullptr; // null at and below a wildcard
};

struct ResolvedPath {
    bool openconfig = false; // the OpenConfig model set (else native, or the root)
    std::string origin;      // as the client gave it
    std::string target;
    std::vector<Elem> elems; // empty: the whole data of both model sets
    bool wildcard = false;   // any "*" / "..." name or "*" key
    std::string text;        // "/a/b[k=v]" for messages and the subscription entries
};

// Prefix and path joined and checked: INVALID_ARGUMENT for a malformed path or one the
// schema does not have, UNIMPLEMENTED for an origin or module the device does not serve.
grpc::Status resolve_path(const ly_ctx *ctx, const ::gnmi::Path &prefix, const ::gnmi::Path &path,
                          ResolvedPath *out);
// The subtree filter selecting the path (opaque nodes, freed by the caller); null for the
// root path, which selects everything.
lyd_node *path_filter(const ly_ctx *ctx, const ResolvedPath &p);
// The data nodes among the siblings of data (and below) that the path names.
std::vector<const lyd_node *> path_match(const lyd_node *data, const ResolvedPath &p);
// The full path of a data node (names module-qualified at the top and where the module changes).
void node_path(const lyd_node *n, const std::string &origin, ::gnmi::Path *out);
// A path's text form, keys in brackets, for messages.
std::string path_string(const ::gnmi::Path &p);

} // namespace octdev::gnmi
