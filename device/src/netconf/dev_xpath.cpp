// XPath filters: the select's prefixes, the subtree pre-selection and the selection.
#include "netconf/dev_xpath.hpp"

#include <cctype>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "netconf/dev_envelope.hpp"

namespace octdev {

namespace {

// The cast matters: isalpha and isalnum are undefined for negative char values, which bytes above
// 127 can be.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

lyd_meta *filter_meta(const lyd_node *filter, const char *name) {
    for (lyd_meta *m = filter->meta; m; m = m->next)
        if (!std::strcmp(m->name, name)) return m;
    return nullptr;
}

} // namespace

MaybeError xpath_select_of(const lyd_node *filter, std::string *select) {
    lyd_meta *m = filter_meta(filter, "select");
    if (!m) return rpc_error(ErrTag::MissingAttr, "", "an xpath filter needs a select attribute");
    // the canonical value of libyang's xpath1.0 type: the message's prefixes resolved to module names
    *select = lyd_get_meta_value(m);
    if (select->find_first_not_of(" \t\r\n") == std::string::npos)
        return rpc_error(ErrTag::InvalidValue, "", "an empty select");
    return std::nullopt;
}

namespace {

// One node of the pre-selecting subtree filter.
struct FilterNode {
    const lys_module *mod;
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys; // content-match leaves (same module)
    bool whole = false;                                    // a selection: everything below
    std::vector<FilterNode> kids;
};

// One parsed path step, from PathParser to add_branch, which turns it into a FilterNode or merges
// it with one already there.
struct Step {
    const lys_module *mod;
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    bool other_predicate = false; // a predicate on a leaf that is no key: select the whole node
};

// A parser of the simple absolute paths: /mod:name/name[key='v'][key2="w"]/...
struct PathParser {
    const ly_ctx *ctx;
    // Only a reference, so the string has to outlive the parser.
    const std::string &s;
    size_t i = 0;

    void ws() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Reads a name with an optional module prefix and moves i past it. Without a prefix the name
    // takes the module of the step before, so in /m:a/b the b belongs to m. A first step without a
    // prefix has nothing to inherit and fails, as does a module that is not implemented in the
    // context.
    bool qname(const lys_module *inherit, const lys_module **mod, std::string *name) {
        size_t j = i;
        if (j >= s.size() || !name_start(s[j])) return false;
        while (j < s.size() && name_char(s[j])) ++j;
        *mod = inherit;
        if (j < s.size() && s[j] == ':') {
            *mod = ly_ctx_get_module_implemented(ctx, s.substr(i, j - i).c_str());
            i = j + 1;
            if (i >= s.size() || !name_start(s[i])) return false;
            for (j = i; j < s.size() && name_char(s[j]);) ++j;
        }
        *name = s.substr(i, j - i);
        i = j;
        return *mod != nullptr;
    }
    // [name = 'literal'], with the leaf a child of the step; false on anything else
    bool predicate(const lys_module *mod, const lysc_node *node, Step *step) {
        if (i >= s.size() || s[i] != '[') return false;
        ++i;
        ws();
        const lys_module *kmod = nullptr;
        std::string key;
        // A position such as [1] fails here, since a name cannot start with a digit.
        if (!qname(mod, &kmod, &key)) return false;
        ws();
        if (i >= s.size() || s[i++] != '=') return false;
        ws();
        if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return false;
        // XPath 1.0 literals have no escapes, so the next quote of the same kind ends the value,
        // and the other kind may stand inside it.
        size_t e = s.find(s[i], i + 1);
        if (e == std::string::npos) return false;
        std::string value = s.substr(i + 1, e - i - 1);
        i = e + 1;
        ws();
        if (i >= s.size() || s[i++] != ']') return false;
        const lysc_node *leaf = lys_find_child(node, kmod, key.c_str(), 0, 0, 0);
        if (!leaf) return false;
        if (lysc_is_key(leaf) && kmod == mod) step->keys.emplace_back(key, value);
        else step->other_predicate = true;
        return true;
    }
    // The whole branch as steps; false when it is not such a path.
    bool branch(std::vector<Step> *steps) {
        const lysc_node *parent = nullptr;
        const lys_module *mod = nullptr;
        ws();
        while (i < s.size() && s[i] == '/') {
            ++i;
            Step st;
            if (!qname(mod, &st.mod, &st.name)) return false;
            // With a null parent libyang searches the module's top-level nodes, which is what the
            // first step needs.
            const lysc_node *node = lys_find_child(parent, st.mod, st.name.c_str(), 0, 0, 0);
            if (!node) return false;
            while (i < s.size() && s[i] == '[')
                if (!predicate(st.mod, node, &st)) return false;
            mod = st.mod;
            parent = node;
            steps->push_back(std::move(st));
            ws();
        }
        // Anything left over, such as an operator after the path, makes the branch unusable, and
        // so does a branch with no step at all.
        return i == s.size() && !steps->empty();
    }
};

// The branches of a union at its top level (outside brackets, parentheses and literals).
std::vector<std::string> union_branches(const std::string &s) {
    std::vector<std::string> out;
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            size_t e = s.find(c, i + 1);
            // An unclosed literal ends the search; the rest of the string becomes the last branch.
            if (e == std::string::npos) break;
            i = e;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if (c == ']' || c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            out.push_back(s.substr(from, i - from));
            from = i + 1;
        }
    }
    out.push_back(s.substr(from));
    return out;
}

// Merges one path into the filter tree. /m:a/b and /m:a/c share one node a with two children. If
// /m:a follows, a becomes whole and loses its children, as they would narrow it; if /m:a came
// first, the longer paths add nothing.
void add_branch(std::vector<FilterNode> *level, const std::vector<Step> &steps) {
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step &st = steps[k];
        // A predicate on a leaf that is no key cuts the path short. For /m:a[x='1']/b the filter
        // takes all of a, more than the path asks for but not less.
        bool last = k + 1 == steps.size() || st.other_predicate;
        FilterNode *hit = nullptr;
        for (FilterNode &n : *level)
            if (n.mod == st.mod && n.name == st.name && n.keys == st.keys) hit = &n;
        if (!hit) {
            level->push_back(FilterNode{st.mod, st.name, st.keys, false, {}});
            // Taken after the push_back, which may move the vector's elements.
            hit = &level->back();
        }
        if (hit->whole) return;
        if (last) {
            hit->whole = true;
            hit->kids.clear();
            return;
        }
        // The next step is looked up among this node's children only.
        level = &hit->kids;
    }
}

void print_filter(const std::vector<FilterNode> &level, std::string *out) {
    for (const FilterNode &n : level) {
        *out += "<" + n.name + " xmlns=\"" + xml_escape(n.mod->ns) + "\"";
        if (n.keys.empty() && n.kids.empty()) {
            *out += "/>";
            continue;
        }
        *out += ">";
        // Keys need no xmlns of their own: predicate() keeps only those in the step's module,
        // whose namespace the enclosing element has just declared. For /m:l[k='1']/v this prints l
        // holding k with the text 1, then an empty v.
        for (auto &[k, v] : n.keys) *out += "<" + k + ">" + xml_escape(v) + "</" + k + ">";
        print_filter(n.kids, out);
        *out += "</" + n.name + ">";
    }
}

// Copies the marked nodes of the siblings: a selected node with everything below, an
// ancestor of one with its keys and what its children bring.
void copy_marked(const lyd_node *first, lyd_node *parent, lyd_node **top,
                 const std::unordered_set<const lyd_node *> &selected,
                 const std::unordered_set<const lyd_node *> &ancestors, bool *ok) {
    for (const lyd_node *n = first; n && *ok; n = n->next) {
        bool sel = selected.count(n) > 0;
        // Neither selected nor above a selected node, so the whole subtree is skipped.
        if (!sel && !ancestors.count(n)) continue;
        if (parent && n->schema && lysc_is_key(n->schema)) continue; // came with the entry
        lyd_node *dup = nullptr;
        // An ancestor is copied without its descendants, apart from a list entry's keys. If the
        // insertion fails, the copy belongs to no tree yet and is freed here.
        if (lyd_dup_single(n, nullptr, sel ? LYD_DUP_RECURSIVE : 0, &dup) != LY_SUCCESS ||
            (parent ? lyd_insert_child(parent, dup) : lyd_insert_sibling(*top, dup, top)) != LY_SUCCESS) {
            lyd_free_tree(dup);
            *ok = false;
            return;
        }
        // A selected node already came with everything below it. Going down again would copy
        // nested matches twice, as for /m:a | /m:a/b.
        if (!sel) copy_marked(lyd_child(n), dup, top, selected, ancestors, ok);
    }
}

} // namespace

std::string xpath_prefilter(const ly_ctx *ctx, const std::string &select) {
    std::vector<FilterNode> roots;
    for (const std::string &b : union_branches(select)) {
        std::vector<Step> steps;
        PathParser p{ctx, b};
        // One branch that cannot be parsed gives up the whole filter, because one built from the
        // other branches would leave out its nodes.
        if (!p.branch(&steps)) return "";
        add_branch(&roots, steps);
    }
    std::string out;
    print_filter(roots, &out);
    return out;
}

MaybeError xpath_select(const std::string &select, const lyd_node *data, lyd_node **out) {
    *out = nullptr;
    if (!data) return std::nullopt;
    ly_set *set = nullptr;
    if (lyd_find_xpath(data, select.c_str(), &set) != LY_SUCCESS) {
        const char *msg = ly_errmsg(LYD_CTX(data));
        return rpc_error(ErrTag::InvalidValue, "", std::string("the select is not a node set of the device's data") +
                                                       (msg ? std::string(": ") + msg : ""));
    }
    std::unordered_set<const lyd_node *> selected, ancestors;
    for (uint32_t i = 0; i < set->count; ++i) {
        selected.insert(set->dnodes[i]);
        for (const lyd_node *a = lyd_parent(set->dnodes[i]); a && ancestors.insert(a).second; a = lyd_parent(a)) {
        }
    }
    ly_set_free(set, nullptr);
    bool ok = true;
    copy_marked(data, nullptr, out, selected, ancestors, &ok);
    if (!ok) {
        lyd_free_all(*out);
        *out = nullptr;
        return rpc_error(ErrTag::OpFailed, "", "cannot build the reply");
    }
    return std::nullopt;
}

} // namespace octdev
