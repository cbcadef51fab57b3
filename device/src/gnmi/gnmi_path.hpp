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
    // The prefix of the notifications that answer the request: the request's prefix as given
    // (its target and elements; no elements when they hold a wildcard) with the origin of the
    // request, wherever it was; the update paths hold the elements below it.
    ::gnmi::Path notification_prefix;
    size_t prefix_elems = 0; // leading elements of a data node's path that the prefix holds
    bool not_in_schema = false; // resolve_path failed on a well-formed name the schema does not have
    std::vector<std::string> models; // use_models: the modules whose data is read; empty: all
};

// Prefix and path joined and checked: INVALID_ARGUMENT for a malformed path, one the schema
// does not have or an origin in both, UNIMPLEMENTED for an origin or module the device does
// not serve.
grpc::Status resolve_path(const ly_ctx *ctx, const ::gnmi::Path &prefix, const ::gnmi::Path &path,
                          ResolvedPath *out);
// The version a model is served in: its openconfig-version, else its revision.
std::string model_version(const lys_module *m);
// Restricts p to the models a request names (use_models): INVALID_ARGUMENT for a model the
// device does not serve (or in another organization or version than it serves) and for a
// path into a model left out.
grpc::Status use_models(const ly_ctx *ctx, const google::protobuf::RepeatedPtrField<::gnmi::ModelData> &models,
                        ResolvedPath *p);
// The subtree filter selecting the path (opaque nodes, freed by the caller); null for the
// root path, which selects everything.
lyd_node *path_filter(const ly_ctx *ctx, const ResolvedPath &p);
// The data nodes among the siblings of data (and below) that the path names (at the root,
// those of p's models).
std::vector<const lyd_node *> path_match(const lyd_node *data, const ResolvedPath &p);
// The full path of a data node, without origin: OpenConfig names as OpenConfig clients write
// them (no module prefixes), native names module-qualified at the top and where the module
// changes (RFC 7951).
void node_path(const lyd_node *n, ::gnmi::Path *out);
// The notification's prefix for a request's path p (none when it would be empty).
void set_notification_prefix(const ResolvedPath &p, ::gnmi::Notification *n);
// The path below the notification prefix of p (its first prefix_elems elements dropped).
void strip_prefix(const ResolvedPath &p, ::gnmi::Path *path);
// A path's text form, keys in brackets, for messages.
std::string path_string(const ::gnmi::Path &p);

} // namespace octdev::gnmi
