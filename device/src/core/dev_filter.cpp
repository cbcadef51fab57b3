#include "core/dev_filter.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/dev_tree.hpp"

namespace octdev {

namespace {

enum class Kind { Match, Select, Contain };

Kind kind_of(const lyd_node *f) {
    if (lyd_child(f)) return Kind::Contain;
    const char *v = tree_value(f);
    return v && *v ? Kind::Match : Kind::Select;
}

bool same_node(const lyd_node *f, const lyd_node *d) {
    if (std::strcmp(tree_name(f), tree_name(d))) return false;
    std::string fns = tree_ns(f);
    return fns.empty() || fns == tree_ns(d);
}

bool same_value(const lyd_node *f, const lyd_node *d) {
    const char *fv = tree_value(f), *dv = tree_value(d);
    if (!fv || !dv) return false;
    if (!std::strcmp(fv, dv)) return true;
    // an opaque filter value may be in another lexical form: compare it through the schema
    if (!f->schema && d->schema && (d->schema->nodetype & LYD_NODE_TERM))
        return lyd_value_compare(reinterpret_cast<const lyd_node_term *>(d), fv, std::strlen(fv)) == LY_SUCCESS;
    return false;
}

bool is_key(const lyd_node *d) { return d->schema && lysc_is_key(d->schema); }

// Where the selected parts go: copies in a tree of their own, or XML printed at once.
class Sink {
public:
    virtual ~Sink() = default;
    // d with its whole subtree.
    virtual bool whole(const lyd_node *d) = 0;
    // d with its keys; its selected children follow, then close().
    virtual bool open(const lyd_node *d) = 0;
    // Ends the node open() began; without keep it goes, with all that came after it.
    virtual bool close(bool keep) = 0;
    // Whether the open node has a child besides its keys (false at the top).
    virtual bool has_content() const = 0;
};

bool has_non_key_child(const lyd_node *n) {
    for (const lyd_node *c = lyd_child(n); c; c = c->next)
        if (!is_key(c)) return true;
    return false;
}

class TreeSink : public Sink {
public:
    explicit TreeSink(lyd_node **top) : top_(top) {}
    bool whole(const lyd_node *d) override {
        lyd_node *made = nullptr;
        return add(d, LYD_DUP_RECURSIVE, &made);
    }
    bool open(const lyd_node *d) override {
        lyd_node *made = nullptr;
        if (!add(d, 0, &made)) return false;
        open_.push_back(made);
        return true;
    }
    bool close(bool keep) override {
        lyd_node *n = open_.back();
        open_.pop_back();
        if (keep) return true;
        if (open_.empty() && *top_ == n) *top_ = n->next;
        lyd_free_tree(n);
        return true;
    }
    bool has_content() const override { return !open_.empty() && has_non_key_child(open_.back()); }

private:
    bool add(const lyd_node *d, uint32_t opts, lyd_node **made) {
        lyd_node *parent = open_.empty() ? nullptr : open_.back();
        if (lyd_dup_single(d, reinterpret_cast<lyd_node_inner *>(parent), opts | LYD_DUP_NO_META, made) != LY_SUCCESS)
            return false;
        if (!parent) lyd_insert_sibling(*top_, *made, top_);
        return true;
    }
    lyd_node **top_;
    std::vector<lyd_node *> open_;
};

// What is kept whole is printed from the data itself; a node that turns out to have nothing
// selected is taken back from the text.
class PrintSink : public Sink {
public:
    explicit PrintSink(XmlPrinter &p) : p_(p) {}
    bool whole(const lyd_node *d) override {
        p_.tree(d);
        if (!open_.empty()) open_.back().content = true;
        return p_.ok();
    }
    bool open(const lyd_node *d) override {
        open_.push_back({d, p_.open(d), false});
        return p_.ok();
    }
    bool close(bool keep) override {
        Open o = open_.back();
        open_.pop_back();
        if (!keep) {
            p_.truncate(o.mark);
            return true;
        }
        p_.close(o.node);
        if (!open_.empty()) open_.back().content = true;
        return p_.ok();
    }
    bool has_content() const override { return !open_.empty() && open_.back().content; }

private:
    struct Open {
        const lyd_node *node;
        size_t mark;
        bool content;
    };
    XmlPrinter &p_;
    std::vector<Open> open_;
};

bool filter_level(const lyd_node *filter, const lyd_node *data, Sink &out, bool *selected);

// Selects from data node d by the filter nodes of its level that match it.
bool select_node(const lyd_node *filter, const lyd_node *d, Sink &out) {
    bool whole = false;
    std::vector<const lyd_node *> contain;
    for (const lyd_node *f = filter; f; f = f->next) {
        if (!same_node(f, d)) continue;
        Kind k = kind_of(f);
        if (k == Kind::Select || (k == Kind::Match && same_value(f, d))) whole = true;
        else if (k == Kind::Contain) contain.push_back(f);
    }
    if (whole) return out.whole(d);
    if (contain.empty() || !d->schema || !(d->schema->nodetype & LYD_NODE_INNER)) return true;
    if (!out.open(d)) return false;
    bool any = false;
    for (const lyd_node *f : contain) {
        bool sel = false;
        if (!filter_level(lyd_child(f), lyd_child(d), out, &sel)) return false;
        any = any || sel;
    }
    return out.close(any);
}

// The list and the predicate of its keys ("[k='v']...") by which a containment node names
// one entry: every key of the list is a content-match child. Null when it names none.
const lysc_node *keyed_entry(const lyd_node *f, std::string *pred) {
    if (kind_of(f) != Kind::Contain) return nullptr;
    const lysc_node *list = tree_schema(f, LYD_CTX(f));
    if (!list || list->nodetype != LYS_LIST) return nullptr;
    pred->clear();
    for (const lysc_node *k = lysc_node_child(list); k && lysc_is_key(k); k = k->next) {
        const lyd_node *v = nullptr;
        for (const lyd_node *c = lyd_child(f); c && !v; c = c->next)
            if (kind_of(c) == Kind::Match && !std::strcmp(tree_name(c), k->name)) v = c;
        if (!v) return nullptr;
        std::string val = tree_value(v);
        if (val.find('\'') == std::string::npos) *pred += std::string("[") + k->name + "='" + val + "']";
        else if (val.find('"') == std::string::npos) *pred += std::string("[") + k->name + "=\"" + val + "\"]";
        else return nullptr;
    }
    return pred->empty() ? nullptr : list;
}

// When every filter node of a level names one list entry by its keys, the entries are found
// by libyang's hashed lookup instead of comparing every data node. *done false when the
// level is not of that form (nothing was selected then); false when the output failed.
bool filter_keyed(const lyd_node *filter, const lyd_node *data, Sink &out, bool *done) {
    *done = false;
    struct Named { const lysc_node *list; std::string pred; };
    std::vector<Named> named;
    std::string pred;
    for (const lyd_node *f = filter; f; f = f->next) {
        const lysc_node *list = keyed_entry(f, &pred);
        if (!list) return true;
        named.push_back({list, pred});
    }
    *done = true;
    std::vector<const lyd_node *> seen;
    for (const Named &n : named) {
        lyd_node *d = nullptr;
        if (!data || lyd_find_sibling_val(data, n.list, n.pred.c_str(), n.pred.size(), &d) != LY_SUCCESS || !d) continue;
        if (std::find(seen.begin(), seen.end(), d) != seen.end()) continue;
        seen.push_back(d);
        if (!select_node(filter, d, out)) return false;
    }
    return true;
}

bool filter_level(const lyd_node *filter, const lyd_node *data, Sink &out, bool *selected) {
    bool keyed = false;
    if (!filter_keyed(filter, data, out, &keyed)) return false;
    if (keyed) {
        *selected = out.has_content();
        return true;
    }
    bool only_match = true, any_match = false;
    for (const lyd_node *f = filter; f; f = f->next) {
        if (kind_of(f) != Kind::Match) {
            only_match = false;
            continue;
        }
        any_match = true;
        bool found = false;
        for (const lyd_node *d = data; d && !found; d = d->next) found = same_node(f, d) && same_value(f, d);
        if (!found) {
            *selected = false;
            return true;
        }
    }
    // the parent entry is selected: everything when the filter has only content-match nodes
    bool whole = only_match && any_match;
    bool key_selected = false;
    for (const lyd_node *d = data; d; d = d->next) {
        if (is_key(d)) { // copied with their entry
            for (const lyd_node *f = filter; f && !key_selected; f = f->next)
                key_selected = kind_of(f) == Kind::Select && same_node(f, d);
            continue;
        }
        if (whole) {
            if (!out.whole(d)) return false;
            continue;
        }
        if (!select_node(filter, d, out)) return false;
    }
    *selected = any_match || key_selected || out.has_content();
    return true;
}

} // namespace

bool filter_apply(const lyd_node *filter, const lyd_node *data, lyd_node **out) {
    bool selected = false;
    TreeSink sink(out);
    return filter_level(filter, data, sink, &selected);
}

bool filter_print(const lyd_node *filter, const lyd_node *data, XmlPrinter &out) {
    bool selected = false;
    PrintSink sink(out);
    return filter_level(filter, data, sink, &selected);
}

} // namespace octdev
