// Input documents: parsed by libyang keeping refused nodes as opaque nodes, which are then
// reported one by one (libyang alone stops at the first error).
#include <cstdlib>
#include <cstring>

#include "ye_internal.hpp"

namespace yangedge {
namespace {

// Deeper than any node of the four models; opaque subtrees below it are refused, which also
// bounds the recursion of every walk over an input tree.
constexpr int kMaxDepth = 64;

std::string type_name(const lysc_node *sn) {
    static const char *const names[] = {"unknown", "binary", "uint8", "uint16", "uint32", "uint64", "string",
                                        "bits", "boolean", "decimal64", "empty", "enumeration", "identityref",
                                        "instance-identifier", "leafref", "union", "int8", "int16", "int32", "int64"};
    const lysc_type *t = reinterpret_cast<const lysc_node_leaf *>(sn)->type;
    return t->basetype < sizeof names / sizeof *names ? names[t->basetype] : "unknown";
}

struct Checker {
    ly_ctx *ctx;
    Purpose purpose;
    std::vector<Diag> *errors;
    size_t opaque_nodes = 0;

    void refuse(const lyd_node *n, std::string why, const char *tag = "") {
        errors->push_back({node_path(n), std::move(why), 0, tag});
    }

    const lysc_node *schema_of(const lyd_node_opaq *o, const lysc_node *sparent, std::string *why) {
        const char *modname = opaq_module(o);
        const lys_module *mod = nullptr;
        if (modname) mod = ly_ctx_get_module_implemented(ctx, modname);
        else if (sparent) mod = sparent->module;
        if (!mod) {
            if (o->format == LY_VALUE_JSON)
                *why = std::string("unknown module \"") + (modname ? modname : "") + "\"";
            else
                *why = std::string("unknown namespace \"") + (o->name.module_ns ? o->name.module_ns : "") + "\"";
            return nullptr;
        }
        const lysc_node *sn = lys_find_child(sparent, mod, o->name.name, 0, 0, 0);
        if (!sn) {
            *why = removed_by_deviation(ctx, sparent, o->name.name);
            if (!why->empty()) return nullptr;
            *why = std::string("unknown node \"") + o->name.name + "\" of module \"" + mod->name + "\"";
            if (sparent) *why += std::string(" under \"") + sparent->name + "\"";
        }
        return sn;
    }

    // A leaf is opaque because its value failed, or only because its parent is opaque.
    bool leaf_value_ok(const lyd_node_opaq *o, const lysc_node *sn, std::string *why) {
        const char *v = o->value ? o->value : "";
        // A selection leaf of a filter has no value, nor has the delete of a leaf in an edit.
        if (purpose == Purpose::Filter && !*v) return true;
        if (purpose == Purpose::Edit && !*v) {
            std::optional<uint32_t> op = own_operation(&o->node);
            if (op && (*op == YFW_OP_DELETE || *op == YFW_OP_REMOVE)) return true;
        }
        ly_err_clean(ctx, nullptr);
        LY_ERR r = lyd_value_validate(ctx, sn, v, std::strlen(v), nullptr, nullptr, nullptr);
        if (r == LY_SUCCESS || r == LY_EINCOMPLETE) {
            if (o->parent && !o->parent->schema) return true;
            *why = "value of the wrong JSON type for a leaf of type " + type_name(sn);
            return false;
        }
        *why = last_messages(ctx);
        ly_err_clean(ctx, nullptr);
        return false;
    }

    void missing_keys(const lyd_node_opaq *o, const lysc_node *sn) {
        std::string missing;
        for (const lysc_node *k = lysc_node_child(sn); k && lysc_is_key(k); k = k->next) {
            bool have = false;
            for (const lyd_node *c = o->child; c; c = c->next) {
                const char *cn = c->schema ? c->schema->name : reinterpret_cast<const lyd_node_opaq *>(c)->name.name;
                if (!std::strcmp(cn, k->name)) have = true;
            }
            if (!have) missing += (missing.empty() ? "" : ", ") + std::string(k->name);
        }
        // With every key present the entry is opaque because a key value failed; that key is reported.
        if (missing.empty()) return;
        refuse(&o->node, "list entry \"" + std::string(sn->name) + "\" without its key" +
                             (missing.find(',') != std::string::npos ? "s " : " ") + missing);
    }

    // An opaque node and its subtree.
    void opaque(const lyd_node *n, const lysc_node *sparent, int depth) {
        ++opaque_nodes;
        auto *o = reinterpret_cast<const lyd_node_opaq *>(n);
        std::string why;
        const lysc_node *sn = schema_of(o, sparent, &why);
        if (!sn) return refuse(n, why, "unknown-element");
        if (sn->nodetype & LYD_NODE_TERM) {
            if (o->child) return refuse(n, std::string("leaf \"") + sn->name + "\" with children");
            if (!leaf_value_ok(o, sn, &why)) refuse(n, why);
            return;
        }
        if (sn->nodetype != LYS_LIST && sn->nodetype != LYS_CONTAINER)
            return refuse(n, std::string("node \"") + sn->name + "\" of an unsupported kind");
        if (sn->nodetype == LYS_CONTAINER && o->value && *o->value)
            return refuse(n, std::string("container \"") + sn->name + "\" with a value");
        size_t before = errors->size();
        if (sn->nodetype == LYS_LIST && purpose != Purpose::Filter) missing_keys(o, sn);
        walk(o->child, sn, depth + 1);
        // Keyless entries are legal in a filter; any other opaque node below a typed parent must be
        // explained (below an opaque parent it is opaque because of the parent).
        bool typed_parent = !n->parent || n->parent->schema;
        if (errors->size() == before && typed_parent && (purpose != Purpose::Filter || sn->nodetype != LYS_LIST))
            refuse(n, std::string(sn->nodetype == LYS_LIST ? "list entry \"" : "container \"") + sn->name +
                          "\" refused: a value of the wrong JSON type");
    }

    void walk(const lyd_node *first, const lysc_node *sparent, int depth) {
        for (const lyd_node *n = first; n; n = n->next) {
            if (depth > kMaxDepth) return refuse(n, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
            if (!n->schema) opaque(n, sparent, depth);
            else walk(lyd_child(n), n->schema, depth + 1);
        }
    }
};

void top_check(Input *in, lyd_node *tree) {
    if (!tree) {
        in->errors.push_back({"", "no data: the input holds no top-level element", 0, {}});
        return;
    }
    if (tree->next) {
        in->errors.push_back({node_path(tree->next), "more than one top-level element", 0, {}});
        return;
    }
    in->model = model_of(tree);
    if (!in->model && tree->schema)
        in->errors.push_back({node_path(tree),
                              std::string("\"") + tree->schema->module->name + ":" + tree->schema->name +
                                  "\" is not a root that can be translated",
                               0, {}});
}

// A NETCONF <filter type="subtree"> (a read), <config> (an edit) or <data> (a saved get or
// get-config reply) around the content: its children, printed again as a document.
bool filter_content(const lyd_node *tree, std::string *content) {
    if (!tree || tree->schema || tree->next) return false;
    auto *o = reinterpret_cast<const lyd_node_opaq *>(tree);
    if (o->format != LY_VALUE_XML ||
        (std::strcmp(o->name.name, "filter") && std::strcmp(o->name.name, "config") && std::strcmp(o->name.name, "data")) ||
        !o->name.module_ns ||
        std::strcmp(o->name.module_ns, "urn:ietf:params:xml:ns:netconf:base:1.0"))
        return false;
    char *s = nullptr;
    if (o->child && lyd_print_mem(&s, o->child, LYD_XML, LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS) return false;
    content->assign(s ? s : "");
    std::free(s);
    return true;
}

LY_ERR parse_once(ly_ctx *ctx, const char *text, Format fmt, uint32_t mode, lyd_node **tree, size_t *used) {
    ly_err_clean(ctx, nullptr);
    ly_in *lin = nullptr;
    if (ly_in_new_memory(text, &lin) != LY_SUCCESS) return LY_EMEM;
    LY_ERR r = lyd_parse_data(ctx, nullptr, lin, fmt == Format::Json ? LYD_JSON : LYD_XML, LYD_PARSE_ONLY | mode, 0, tree);
    *used = ly_in_parsed(lin);
    ly_in_free(lin, 0);
    return r;
}

std::string without_predicates(std::string_view p) {
    std::string s;
    int depth = 0;
    for (char c : p) {
        if (c == '[') ++depth;
        if (!depth) s.push_back(c);
        if (c == ']' && depth) --depth;
    }
    return s;
}

// libyang's strict parse gives the line of the first refused node (its message names the node or
// its parent): the diagnostic of that node takes it.
void add_line(const std::vector<Diag> &strict, std::vector<Diag> *errors) {
    for (const Diag &s : strict) {
        if (!s.line) continue;
        std::string where = without_predicates(s.path);
        for (Diag &d : *errors) {
            if (d.line) continue;
            std::string p = without_predicates(d.path);
            std::string parent = p.substr(0, p.rfind('/'));
            if (p == where || parent == where) {
                d.line = s.line;
                return;
            }
        }
        return;
    }
}

// libyang reports an ietf-netconf:operation of an unknown value at the parent of the XML element
// that carries it: the element is found in the text (the first one on the reported line with an
// operation attribute of that value) and named instead.
void name_operation_carrier(std::string_view text, Format fmt, std::vector<Diag> *errors) {
    static const std::string_view lead = "Invalid enumeration value \"";
    for (Diag &d : *errors) {
        if (d.message.compare(0, lead.size(), lead) != 0) continue;
        std::string bad = d.message.substr(lead.size(), d.message.find('"', lead.size()) - lead.size());
        size_t at = std::string_view::npos;
        if (fmt == Format::Xml) {
            size_t from = 0;
            for (uint32_t l = 1; l < d.line && from != std::string_view::npos; ++l) from = text.find('\n', from) + 1;
            if (from == std::string_view::npos) continue;
            for (const char *q : {"\"", "'"}) {
                size_t a = text.find("operation=" + std::string(q) + bad + q, from);
                if (a < at) at = a;
            }
            if (at == std::string_view::npos) continue;
            size_t lt = text.rfind('<', at);
            size_t end = text.find_first_of(" \t\r\n/>", lt);
            std::string_view name = text.substr(lt + 1, end - lt - 1);
            if (size_t c = name.find(':'); c != std::string_view::npos) name.remove_prefix(c + 1);
            std::string p = without_predicates(d.path);
            if (p.substr(p.rfind('/') + 1) != name) d.path += "/" + std::string(name);
        } else if (text.find("\"ietf-netconf:operation\"") == std::string_view::npos) {
            continue;
        }
        d.message = operation_value_error(bad);
        d.tag = "bad-attribute";
    }
}

} // namespace

size_t find_empty_namespace(std::string_view text, size_t from) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (size_t at = text.find("xmlns", from); at != std::string_view::npos; at = text.find("xmlns", at + 5)) {
        size_t i = at + 5;
        auto blank = [&] {
            while (i < text.size() && is_blank(text[i])) ++i;
        };
        if (i < text.size() && text[i] == ':')
            while (i < text.size() && !is_blank(text[i]) && text[i] != '=' && text[i] != '>') ++i;
        blank();
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        blank();
        if (i + 1 < text.size() && (text[i] == '"' || text[i] == '\'') && text[i + 1] == text[i]) return i;
    }
    return std::string_view::npos;
}

bool declares_empty_namespace(std::string_view text) { return find_empty_namespace(text) != std::string_view::npos; }

Input::~Input() {
    if (tree) lyd_free_all(tree);
}

uint32_t default_request_type(Model m) {
    return m == Model::OpenConfig || m == Model::NativeCfg ? kRequestEdit : kRequestGet;
}

Purpose purpose_of(Model m, uint32_t request_type) {
    if (!is_read(request_type)) return Purpose::Edit;
    return m == Model::OpenConfig ? Purpose::Filter : Purpose::Data;
}

bool parse(ly_ctx *ctx, const std::string &text, Format fmt, std::optional<uint32_t> request_type, Input *in) {
    if (in->tree) lyd_free_all(in->tree);
    in->tree = nullptr;
    in->model.reset();
    in->errors.clear();
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t nul = text.find('\0', start);
    if (nul != std::string::npos) {
        in->errors.push_back({"", "the input holds a NUL byte at offset " + std::to_string(nul), 0, {}});
        return false;
    }
    if (text.find_first_not_of(" \t\r\n", start) == std::string::npos) {
        in->errors.push_back({"", "empty input", 0, {}});
        return false;
    }
    // Strict first (the fast path of valid input); on any error again keeping refused nodes as
    // opaque nodes, which costs a third more but lets every refused node be listed.
    lyd_node *tree = nullptr;
    size_t used = 0;
    bool strict_failed = false;
    std::vector<Diag> strict_errors;
    LY_ERR r = parse_once(ctx, text.c_str() + start, fmt, LYD_PARSE_STRICT, &tree, &used);
    if (r != LY_SUCCESS) {
        strict_failed = true;
        strict_errors = take_errors(ctx);
        lyd_free_all(tree);
        tree = nullptr;
        if (fmt == Format::Xml && declares_empty_namespace(std::string_view(text).substr(start))) {
            in->errors = std::move(strict_errors);
            in->errors.push_back({"", "elements in an empty namespace (xmlns=\"\", xmlns:p=\"\") belong to no module", 0, {}});
            return false;
        }
        r = parse_once(ctx, text.c_str() + start, fmt, LYD_PARSE_OPAQ, &tree, &used);
    }
    if (r != LY_SUCCESS) {
        in->errors = take_errors(ctx);
        if (in->errors.empty()) in->errors = std::move(strict_errors);
        if (in->errors.empty()) in->errors.push_back({"", "libyang could not parse the input", 0, {}});
        name_operation_carrier(std::string_view(text).substr(start), fmt, &in->errors);
        lyd_free_all(tree);
        return false;
    }
    // libyang stops after the first JSON document; anything but white space after it is refused.
    size_t rest = text.find_first_not_of(" \t\r\n", start + used);
    if (rest != std::string::npos) {
        in->errors.push_back({"", "content after the end of the document at offset " + std::to_string(rest), 0, {}});
        lyd_free_all(tree);
        return false;
    }
    std::string content;
    if (fmt == Format::Xml && filter_content(tree, &content)) {
        lyd_free_all(tree);
        return parse(ctx, content, fmt, request_type, in);
    }
    top_check(in, tree);
    if (in->model) {
        in->request_type = request_type.value_or(default_request_type(*in->model));
        in->purpose = purpose_of(*in->model, in->request_type);
    }
    if (in->errors.empty() && strict_failed) {
        Checker c{ctx, in->purpose, &in->errors};
        c.walk(tree, nullptr, 0);
        // What strict parsing refused stays refused unless it was the legal opaque nodes of a
        // filter or an edit (native data has none).
        if (in->errors.empty() && (in->purpose == Purpose::Data || !c.opaque_nodes)) in->errors = std::move(strict_errors);
        else add_line(strict_errors, &in->errors);
    }
    // Parse-only reading keeps list entries with the same keys; filters may repeat entries.
    if (in->errors.empty() && in->purpose != Purpose::Filter) in->errors = find_duplicate_entries(tree);
    if (!in->errors.empty()) {
        lyd_free_all(tree);
        return false;
    }
    in->tree = tree;
    return true;
}

} // namespace yangedge
