// gNMI encodings of data nodes.
#include "gnmi/gnmi_encode.hpp"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gnmi/gnmi_path.hpp"

namespace octdev::gnmi {

namespace {

// libyang prints a node as {"module:name":VALUE} ({"module:name":[VALUE]} for a list
// entry); the value is what is left without the member name.
std::string strip_member(const std::string &s, bool list_entry) {
    // Text of another shape is returned unchanged. The test expects the quote right after the
    // brace, so it relies on node_json printing without white space.
    if (s.size() < 4 || s[0] != '{' || s[1] != '"') return s;
    size_t q = s.find('"', 2);
    if (q == std::string::npos || q + 2 > s.size() - 1 || s[q + 1] != ':') return s;
    // For {"m:a":5}, nine characters long, q is 5, so one character from position 7 is left: 5.
    // For a list entry the next step also turns [{"k":1}] into {"k":1}.
    std::string v = s.substr(q + 2, s.size() - (q + 2) - 1);
    if (list_entry && v.size() >= 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
    return v;
}

// Depth first, in tree order; a leaf passed in yields itself. List keys are leaves too and get
// their own update.
void collect_leaves(const lyd_node *n, std::vector<const lyd_node *> *out) {
    if (n->schema && (n->schema->nodetype & LYD_NODE_TERM)) {
        out->push_back(n);
        return;
    }
    for (const lyd_node *c = lyd_child(n); c; c = c->next) collect_leaves(c, out);
}

} // namespace

// Wall-clock nanoseconds since the Unix epoch, as gNMI timestamps need; unlike a steady clock it
// can jump when the system time is set.
int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Has to accept the same encodings that capabilities announces.
grpc::Status check_encoding(::gnmi::Encoding e) {
    if (e == ::gnmi::JSON_IETF || e == ::gnmi::JSON || e == ::gnmi::PROTO) return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        "encoding " + ::gnmi::Encoding_Name(e) + " is not supported (JSON_IETF, JSON, PROTO)");
}

std::string node_json(const lyd_node *node) {
    char *text = nullptr;
    // libyang allocates the text, so it is freed on both paths. A failed print gives the valid
    // JSON value null instead of an error.
    if (lyd_print_mem(&text, node, LYD_JSON, LYD_PRINT_SHRINK) != LY_SUCCESS || !text) {
        free(text);
        return "null";
    }
    std::string s = strip_member(text, node->schema && node->schema->nodetype == LYS_LIST);
    free(text);
    return s;
}

void leaf_typed(const lyd_node *leaf, ::gnmi::TypedValue *v) {
    auto *t = reinterpret_cast<const lyd_node_term *>(leaf);
    const char *text = lyd_get_value(leaf);
    // The type of the stored value decides, not the declared one: a leafref to a uint32 leaf has
    // the type of its target and becomes uint_val. A union keeps its own type and goes out as a
    // string.
    switch (t->value.realtype->basetype) {
    case LY_TYPE_UINT8:
    case LY_TYPE_UINT16:
    case LY_TYPE_UINT32:
    case LY_TYPE_UINT64: v->set_uint_val(std::strtoull(text, nullptr, 10)); break;
    case LY_TYPE_INT8:
    case LY_TYPE_INT16:
    case LY_TYPE_INT32:
    case LY_TYPE_INT64: v->set_int_val(std::strtoll(text, nullptr, 10)); break;
    case LY_TYPE_BOOL: v->set_bool_val(!std::strcmp(text, "true")); break;
    // A decimal64 can have more digits than a double holds, so long values are rounded.
    case LY_TYPE_DEC64: v->set_double_val(std::strtod(text, nullptr)); break;
    // A leaf of type empty has no value; its presence is sent as true.
    case LY_TYPE_EMPTY: v->set_bool_val(true); break;
    default: v->set_string_val(text ? text : ""); break;
    }
}

grpc::Status encode_node(const lyd_node *node, ::gnmi::Encoding enc, const ResolvedPath &p, ::gnmi::Notification *n) {
    if (enc == ::gnmi::PROTO) {
        std::vector<const lyd_node *> leaves;
        collect_leaves(node, &leaves);
        for (const lyd_node *l : leaves) {
            auto *u = n->add_update();
            node_path(l, u->mutable_path());
            strip_prefix(p, u->mutable_path());
            leaf_typed(l, u->mutable_val());
        }
        return grpc::Status::OK;
    }
    auto *u = n->add_update();
    node_path(node, u->mutable_path());
    strip_prefix(p, u->mutable_path());
    std::string json = node_json(node);
    if (enc == ::gnmi::JSON) u->mutable_val()->set_json_val(std::move(json));
    else u->mutable_val()->set_json_ietf_val(std::move(json));
    return grpc::Status::OK;
}

} // namespace octdev::gnmi
