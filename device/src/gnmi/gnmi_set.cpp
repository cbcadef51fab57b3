// Set of the gNMI front end: each delete, replace and update becomes one edit step of
// the core's transaction (a tree from the root to the named node, which carries the
// operation: remove, replace or merge), in that order, all or nothing.
#include <cstdint>
#include <cstring>
#include <memory>

#include "gnmi/gnmi_encode.hpp"
#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_status.hpp"
#include "ye_models.hpp"

namespace octdev::gnmi {

namespace {

std::string ly_message(const ly_ctx *ctx, const std::string &what) {
    // libyang keeps its last error in the context, so this must run before another libyang call
    // replaces it. With both parts present the text reads "what at PATH: MESSAGE".
    const char *m = ly_errmsg(ctx);
    const char *p = ly_errpath(ctx);
    return what + (p ? std::string(" at ") + p : "") + (m ? std::string(": ") + m : "");
}

// Owns an edit tree. lyd_free_all frees the whole tree with its top-level siblings from any node
// in it, so one pointer is enough; a null root is allowed.
struct Tree {
    lyd_node *root = nullptr;
    ~Tree() { lyd_free_all(root); }
};

// A list entry with its keys in schema order (the path gives them by name).
grpc::Status new_entry(lyd_node *parent, const Elem &e, lyd_node **node) {
    std::vector<const char *> keys;
    // The schema drives this loop, not the path: lyd_new_list wants the values in schema order,
    // and the path's keys come from an unordered map. A key the path lacks is refused. The
    // pointers borrow from e.keys.
    for (const lysc_node *k = lysc_node_child(e.schema); k && lysc_is_key(k); k = k->next) {
        const char *v = nullptr;
        for (auto &[name, value] : e.keys)
            if (name == k->name) v = value.c_str();
        if (!v) return invalid("the entry " + e.name + " needs its key " + k->name);
        keys.push_back(v);
    }
    const lys_module *mod = e.schema->module;
    LY_ERR r;
    // lyd_new_list takes the keys as variable arguments, whose number is fixed where the call is
    // written, so each count has its own call. Case 0 is a list without keys.
    switch (keys.size()) {
    case 0: r = lyd_new_list(parent, mod, e.name.c_str(), 0, node); break;
    case 1: r = lyd_new_list(parent, mod, e.name.c_str(), 0, node, keys[0]); break;
    case 2: r = lyd_new_list(parent, mod, e.name.c_str(), 0, node, keys[0], keys[1]); break;
    case 3: r = lyd_new_list(parent, mod, e.name.c_str(), 0, node, keys[0], keys[1], keys[2]); break;
    default: return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "a list with more than three keys: " + e.name);
    }
    if (r != LY_SUCCESS) return invalid(ly_message(e.schema->module->ctx, "bad key of " + e.name));
    return grpc::Status::OK;
}

// The nodes from the root down to (not including) the last element; *parent the deepest.
grpc::Status build_parents(const ResolvedPath &p, Tree *t, lyd_node **parent) {
    *parent = nullptr;
    // Written as i + 1 < size() because size() - 1 would wrap for an empty path. Three elements
    // build 0 and 1. Every e.schema must be set here, which holds because set refuses wildcards
    // before it calls value_edit.
    for (size_t i = 0; i + 1 < p.elems.size(); ++i) {
        const Elem &e = p.elems[i];
        lyd_node *n = nullptr;
        if (e.schema->nodetype == LYS_LIST) {
            if (grpc::Status s = new_entry(*parent, e, &n); !s.ok()) return s;
        } else if (e.schema->nodetype == LYS_CONTAINER) {
            if (lyd_new_inner(*parent, e.schema->module, e.name.c_str(), 0, &n) != LY_SUCCESS)
                return invalid(ly_message(e.schema->module->ctx, "cannot build " + p.text));
        } else {
            return invalid(e.name + " has no children");
        }
        // The top node goes to the Tree as soon as it exists; later parents hang below it, so an
        // early return frees them all.
        if (!t->root) t->root = n;
        *parent = n;
    }
    return grpc::Status::OK;
}

grpc::Status set_op(const ly_ctx *ctx, lyd_node *n, const char *op) {
    // A node with a schema carries the operation as metadata; an opaque node, as built for the
    // delete of a leaf, takes an attribute instead.
    LY_ERR r = n->schema ? lyd_new_meta(ctx, n, nullptr, "ietf-netconf:operation", op, 0, nullptr)
                         : lyd_new_attr(n, "ietf-netconf", "operation", op, nullptr);
    return r == LY_SUCCESS ? grpc::Status::OK : grpc::Status(grpc::StatusCode::INTERNAL, "cannot mark the edit");
}

// A key leaf the value repeats: kept once when equal to the path's, refused when not.
grpc::Status drop_repeated_keys(lyd_node *entry, const std::string &text) {
    // With the path key id=5, a value {"id":5,"x":1} leaves two id leaves in the entry, and the
    // later one is freed; a value with id 6 is refused. next is read first because c may be freed.
    for (lyd_node *c = lyd_child(entry), *next; c; c = next) {
        next = c->next;
        if (!c->schema || !lysc_is_key(c->schema)) continue;
        lyd_node *first = lyd_child(entry);
        while (first && first->schema != c->schema) first = first->next;
        if (first == c) continue;
        if (std::strcmp(lyd_get_value(first), lyd_get_value(c)))
            return invalid("the value's key " + std::string(c->schema->name) + " '" + lyd_get_value(c) +
                           "' differs from the path " + text);
        lyd_free_tree(c);
    }
    return grpc::Status::OK;
}

int hex4(const std::string &s, size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The JSON text with each escaped surrogate pair (\ud83d\ude80, as many encoders write a
// character beyond the Basic Multilingual Plane) as the character's UTF-8, which libyang
// reads; other escapes stay as they are (a lone surrogate is refused by the parser).
std::string utf8_surrogates(const std::string &json) {
    if (json.find("\\u") == std::string::npos) return json;
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i];
            continue;
        }
        int hi = json[i + 1] == 'u' ? hex4(json, i + 2) : -1;
        int lo = hi >= 0xD800 && hi <= 0xDBFF && json.compare(i + 6, 2, "\\u") == 0 ? hex4(json, i + 8) : -1;
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((uint32_t(hi) - 0xD800) << 10) + (uint32_t(lo) - 0xDC00);
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
            i += 11;
        } else {
            out += json[i]; // an escape of its own: the backslash and the character after it
            out += json[++i];
        }
    }
    return out;
}

grpc::Status parse_json(const ly_ctx *ctx, lyd_node *parent, const std::string &text, lyd_node **top) {
    const std::string json = utf8_surrogates(text);
    ly_in *in = nullptr;
    if (ly_in_new_memory(json.c_str(), &in) != LY_SUCCESS) return grpc::Status(grpc::StatusCode::INTERNAL, "no memory");
    LY_ERR r = lyd_parse_data(ctx, parent, in, LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, top);
    ly_in_free(in, 0);
    if (r != LY_SUCCESS) return invalid(ly_message(ctx, "the value does not fit the schema"));
    return grpc::Status::OK;
}

// The value as JSON text, or *scalar for a typed scalar (leaves only).
grpc::Status value_text(const ::gnmi::TypedValue &v, std::string *json, std::string *scalar, bool *is_json) {
    *is_json = false;
    switch (v.value_case()) {
    case ::gnmi::TypedValue::kJsonIetfVal: *json = v.json_ietf_val(); *is_json = true; break;
    case ::gnmi::TypedValue::kJsonVal: *json = v.json_val(); *is_json = true; break;
    case ::gnmi::TypedValue::kStringVal: *scalar = v.string_val(); break;
    case ::gnmi::TypedValue::kIntVal: *scalar = std::to_string(v.int_val()); break;
    case ::gnmi::TypedValue::kUintVal: *scalar = std::to_string(v.uint_val()); break;
    case ::gnmi::TypedValue::kBoolVal: *scalar = v.bool_val() ? "true" : "false"; break;
    case ::gnmi::TypedValue::kAsciiVal: *scalar = v.ascii_val(); break;
    case ::gnmi::TypedValue::VALUE_NOT_SET: return invalid("an update without a value");
    default: return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "this value type is not supported in a Set");
    }
    if (*is_json && json->find_first_not_of(" \t\r\n") == std::string::npos)
        return invalid("an empty JSON value: not JSON");
    return grpc::Status::OK;
}

// The edit of a replace or update (op "replace" or "merge") of the whole data.
grpc::Status root_edit(const ly_ctx *ctx, const std::string &json, const char *op, Tree *t) {
    if (grpc::Status s = parse_json(ctx, nullptr, json, &t->root); !s.ok()) return s;
    if (!t->root) return invalid("the value names no data (to remove everything, delete the root)");
    for (lyd_node *n = t->root; n; n = n->next)
        if (grpc::Status s = set_op(ctx, n, op); !s.ok()) return s;
    return grpc::Status::OK;
}

grpc::Status value_edit(const ly_ctx *ctx, const ResolvedPath &p, const ::gnmi::TypedValue *val, const char *op,
                        Tree *t) {
    std::string json, scalar;
    bool is_json = false;
    if (val)
        if (grpc::Status s = value_text(*val, &json, &scalar, &is_json); !s.ok()) return s;
    if (p.elems.empty()) {
        if (!val) { // delete of everything: the native root (OpenConfig is a view of it)
            const lys_module *m = ly_ctx_get_module_implemented(ctx, yangedge::kNativeCfgModule);
            if (!m || lyd_new_inner(nullptr, m, "telemetry-model-driven", 0, &t->root) != LY_SUCCESS)
                return grpc::Status(grpc::StatusCode::INTERNAL, "cannot build the edit");
            return set_op(ctx, t->root, op);
        }
        if (!is_json) return invalid("the whole data needs a JSON value");
        return root_edit(ctx, json, op, t);
    }
    lyd_node *parent = nullptr;
    if (grpc::Status s = build_parents(p, t, &parent); !s.ok()) return s;
    const Elem &last = p.elems.back();
    const lys_module *mod = last.schema->module;
    lyd_node *target = nullptr;
    if (last.schema->nodetype & LYD_NODE_TERM) {
        if (!val) {
            if (lyd_new_opaq(parent, ctx, last.name.c_str(), "", nullptr, parent ? nullptr : mod->name, &target))
                return grpc::Status(grpc::StatusCode::INTERNAL, "cannot build the edit");
        } else if (is_json) {
            std::string doc = "{\"" + std::string(mod->name) + ":" + last.name + "\":" + json + "}";
            if (grpc::Status s = parse_json(ctx, parent, doc, nullptr); !s.ok()) return s;
            for (lyd_node *c = lyd_child(parent); c; c = c->next)
                if (c->schema == last.schema) target = c;
        } else if (lyd_new_term(parent, mod, last.name.c_str(), scalar.c_str(), 0, &target) != LY_SUCCESS) {
            return invalid(ly_message(ctx, "invalid value '" + scalar + "' of " + last.name));
        }
        if (!target) return invalid("no value for " + p.text);
    } else {
        if (last.schema->nodetype == LYS_LIST) {
            if (grpc::Status s = new_entry(parent, last, &target); !s.ok()) return s;
        } else if (lyd_new_inner(parent, mod, last.name.c_str(), 0, &target) != LY_SUCCESS) {
            return invalid(ly_message(ctx, "cannot build " + p.text));
        }
        if (!t->root) t->root = target; // a top node: the tree owns it from now on, also on a refusal
        if (val) {
            if (!is_json) return invalid(p.text + " has children: its value must be a JSON object");
            if (grpc::Status s = parse_json(ctx, target, json, nullptr); !s.ok()) return s;
            if (grpc::Status s = drop_repeated_keys(target, p.text); !s.ok()) return s;
        }
    }
    if (!t->root) t->root = target;
    return set_op(ctx, target, op);
}

// A text XML 1.0 cannot hold (a control character other than tab, line feed and
// carriage return, or U+FFFE / U+FFFF): such a value could never be served over
// NETCONF, nor read back from the datastore's files.
bool xml_char_fault(const char *v) {
    // A null value passes. U+FFFE and U+FFFF are the UTF-8 bytes EF BF BE and EF BF BF; the tests
    // run left to right, so a text that ends after EF stops at its terminator.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(v); c && *c; ++c) {
        if (*c < 0x20 && *c != '\t' && *c != '\n' && *c != '\r') return true;
        if (c[0] == 0xEF && c[1] == 0xBF && (c[2] == 0xBE || c[2] == 0xBF)) return true;
    }
    return false;
}

grpc::Status check_texts(const lyd_node *tree) {
    for (const lyd_node *top = tree; top; top = top->next) {
        const lyd_node *n;
        LYD_TREE_DFS_BEGIN(top, n) {
            // Inner nodes have no text and give null, which xml_char_fault lets pass; opaque nodes
            // keep theirs in their own struct.
            const char *v = n->schema ? ((n->schema->nodetype & LYD_NODE_TERM) ? lyd_get_value(n) : nullptr)
                                      : reinterpret_cast<const lyd_node_opaq *>(n)->value;
            if (xml_char_fault(v)) {
                char *path = lyd_path(n, LYD_PATH_STD, nullptr, 0);
                std::string where = path ? path : LYD_NAME(n);
                free(path);
                return invalid(where + ": a control character in the value");
            }
            LYD_TREE_DFS_END(top, n);
        }
    }
    return grpc::Status::OK;
}

} // namespace

grpc::Status set(Device &dev, const ::gnmi::SetRequest &req, const Author &who, ::gnmi::SetResponse *resp) {
    if (grpc::Status s = check_extensions(req.extension()); !s.ok()) return s;
    if (!req.union_replace().empty())
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "union_replace is not supported");
    const ly_ctx *ctx = dev.ctx();
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<EditStep> steps;
    auto add = [&](const ::gnmi::Path &path, const ::gnmi::Update *u, const char *op,
                   ::gnmi::UpdateResult::Operation rop) -> grpc::Status {
        ResolvedPath p;
        if (grpc::Status s = resolve_path(ctx, req.prefix(), path, &p); !s.ok()) {
            // a replace or update of a path the schema does not have is NOT_FOUND; one that
            // does not parse stays INVALID_ARGUMENT
            if (u && p.not_in_schema) return grpc::Status(grpc::StatusCode::NOT_FOUND, s.error_message());
            return s;
        }
        if (p.wildcard) return invalid("wildcards in a Set path: " + p.text);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        bool old_value = u && u->has_value();
#pragma GCC diagnostic pop
        if (old_value) return invalid("the deprecated value field is not supported: use val");
        auto t = std::make_unique<Tree>();
        if (grpc::Status s = value_edit(ctx, p, u ? &u->val() : nullptr, op, t.get()); !s.ok())
            return grpc::Status(s.error_code(), s.error_message());
        if (!t->root) return grpc::Status(grpc::StatusCode::INTERNAL, "an empty edit");
        if (grpc::Status s = check_texts(lyd_first_sibling(t->root)); !s.ok()) return s;
        steps.push_back(EditStep{lyd_first_sibling(t->root), Op::Merge});
        trees.push_back(std::move(t));
        auto *r = resp->add_response();
        *r->mutable_path() = path;
        r->set_op(rop);
        return grpc::Status::OK;
    };
    // a refused operation: its own code, its kind, place and path in the message
    auto failed = [&](const grpc::Status &s, const char *kind, int i, const ::gnmi::Path &path) {
        resp->Clear();
        return grpc::Status(s.error_code(), std::string(kind) + " " + std::to_string(i) + " (" + path_string(path) +
                                                "): " + s.error_message() + "; nothing was changed");
    };
    for (int i = 0; i < req.delete__size(); ++i)
        if (grpc::Status s = add(req.delete_(i), nullptr, "remove", ::gnmi::UpdateResult::DELETE); !s.ok())
            return failed(s, "delete", i, req.delete_(i));
    for (int i = 0; i < req.replace_size(); ++i)
        if (grpc::Status s = add(req.replace(i).path(), &req.replace(i), "replace", ::gnmi::UpdateResult::REPLACE); !s.ok())
            return failed(s, "replace", i, req.replace(i).path());
    for (int i = 0; i < req.update_size(); ++i)
        if (grpc::Status s = add(req.update(i).path(), &req.update(i), "merge", ::gnmi::UpdateResult::UPDATE); !s.ok())
            return failed(s, "update", i, req.update(i).path());
    if (steps.empty()) return invalid("a Set without any operation");
    if (MaybeError e = dev.transact(who, steps, false)) {
        // found on the result of all operations together (a reference, a duplicate key)
        resp->Clear();
        grpc::Status s = status_of(*e);
        return grpc::Status(s.error_code(), "the transaction of " + std::to_string(steps.size()) +
                                                 " operations: " + s.error_message() + "; nothing was changed");
    }
    if (req.has_prefix()) *resp->mutable_prefix() = req.prefix();
    resp->set_timestamp(now_ns());
    return grpc::Status::OK;
}

} // namespace octdev::gnmi
