// Elements of an rpc written without a namespace (no prefix and no default namespace in
// scope), a common client mistake that libyang reports only as "Missing XML namespace.":
// found in the message's text, each with the namespace it needs.
#pragma once

#include <string>
#include <vector>

struct ly_ctx;

namespace octdev {

struct Unqualified {
    std::string name;      // local name
    std::string needs;     // the namespace it needs, "" when none can be told
};

// The unqualified elements of the first few levels below the rpc (its operation, the
// operation's parameters and the data under them), in document order, at most max.
// A parameter needs its operation's namespace; a top-level data node the namespace of the
// module that defines a top-level node of that name (of configuration, under <config>); a
// deeper node its parent's (and is left out below an unqualified data node, which its
// parent's xmlns mends).
std::vector<Unqualified> unqualified_elements(const ly_ctx *ctx, const std::string &text, size_t max = 4);

} // namespace octdev
