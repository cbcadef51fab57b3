#include "netconf/dev_unqualified.hpp"

#include "core/dev_user_errors.hpp"

#include <libyang/libyang.h>

#include <cstring>
#include <utility>

namespace octdev {

namespace {

struct Level {
    std::string name;                                     // local name
    bool unqualified = false;
    std::string ns;                                       // the element's namespace, or what it needs
    std::string default_ns;                               // default namespace in scope below it
    std::vector<std::pair<std::string, std::string>> prefixes; // declared on it
};

std::string prefix_namespace(const std::vector<Level> &stack, const std::string &prefix) {
    for (auto l = stack.rbegin(); l != stack.rend(); ++l)
        for (const auto &[p, ns] : l->prefixes)
            if (p == prefix) return ns;
    return "";
}

// Past the end of the construct that starts at `at` with `open`, ended by `close`.
size_t skip_to(const std::string &t, size_t at, const char *close) {
    size_t end = t.find(close, at);
    return end == std::string::npos ? t.size() : end + std::strlen(close);
}

// Reads a start tag's attributes from at (after its name) into the level; the position after
// the tag, and whether the tag closed itself.
size_t read_attributes(const std::string &t, size_t at, Level *level, bool *empty) {
    while (at < t.size() && t[at] != '>' && !(t[at] == '/' && at + 1 < t.size() && t[at + 1] == '>')) {
        if (std::strchr(" \t\r\n", t[at])) {
            ++at;
            continue;
        }
        size_t eq = t.find('=', at);
        if (eq == std::string::npos) return t.size();
        std::string name = t.substr(at, eq - at);
        while (!name.empty() && std::strchr(" \t\r\n", name.back())) name.pop_back();
        size_t q = t.find_first_of("\"'", eq);
        if (q == std::string::npos) return t.size();
        size_t qe = t.find(t[q], q + 1);
        if (qe == std::string::npos) return t.size();
        std::string value = t.substr(q + 1, qe - q - 1);
        if (name == "xmlns") level->default_ns = value;
        else if (name.rfind("xmlns:", 0) == 0) level->prefixes.emplace_back(name.substr(6), value);
        at = qe + 1;
    }
    *empty = at < t.size() && t[at] == '/';
    return at < t.size() ? at + (*empty ? 2 : 1) : at;
}

} // namespace

std::vector<Unqualified> unqualified_elements(const ly_ctx *ctx, const std::string &t, size_t max) {
    std::vector<Unqualified> out;
    std::vector<Level> stack;
    for (size_t at = t.find('<'); at != std::string::npos && at < t.size() && out.size() < max; at = t.find('<', at)) {
        if (t.compare(at, 4, "<!--") == 0) at = skip_to(t, at, "-->");
        else if (t.compare(at, 9, "<![CDATA[") == 0) at = skip_to(t, at, "]]>");
        else if (t.compare(at, 2, "<?") == 0) at = skip_to(t, at, "?>");
        else if (t.compare(at, 2, "<!") == 0) at = skip_to(t, at, ">");
        else if (t.compare(at, 2, "</") == 0) {
            if (!stack.empty()) stack.pop_back();
            at = skip_to(t, at, ">");
        } else {
            size_t name_end = t.find_first_of(" \t\r\n/>", at + 1);
            if (name_end == std::string::npos) break;
            std::string qname = t.substr(at + 1, name_end - at - 1);
            Level level;
            level.name = qname.substr(qname.find(':') + 1);
            level.default_ns = stack.empty() ? "" : stack.back().default_ns;
            bool empty = false;
            at = read_attributes(t, name_end, &level, &empty);
            size_t colon = qname.find(':');
            std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
            if (colon != std::string::npos) {
                level.ns = prefix_namespace(stack, qname.substr(0, colon));
                for (const auto &[p, ns] : level.prefixes)
                    if (p == qname.substr(0, colon)) level.ns = ns;
            } else if (!level.default_ns.empty()) {
                level.ns = level.default_ns;
            } else {
                // depth 0 the rpc, 1 its operation, 2 the operation's parameters, 3 top-level data
                size_t depth = stack.size();
                if (depth == 3) level.ns = user_top_level_namespace(ctx, local, stack.back().name == "config");
                else if (depth >= 2) level.ns = stack.back().ns;
                // below an unqualified data node the parent's xmlns is the fix
                level.unqualified = true;
                if (depth > 0 && (depth <= 3 || !stack.back().unqualified)) out.push_back({local, level.ns});
            }
            if (!empty) stack.push_back(std::move(level));
        }
    }
    return out;
}

} // namespace octdev
