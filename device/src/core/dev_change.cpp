#include "core/dev_change.hpp"
#include "core/dev_tree.hpp"

#include <cstdlib>
#include <cstring>

namespace octdev {

namespace {

bool set_meta(lyd_node *n, const char *name, const char *value) {
    return lyd_new_meta(LYD_CTX(n), n, nullptr, name, value, 0, nullptr) == LY_SUCCESS;
}

} // namespace

Changes::~Changes() {
    // an edit left neither kept nor undone is undone: the tree never keeps half an edit
    if (!log_.empty()) undo();
    lyd_free_all(diff_);
}

// The source must end up with no log and no diff, or its destructor would undo the changes and
// free the diff a second time.
Changes::Changes(Changes &&o) noexcept : top_(o.top_), log_(std::move(o.log_)), diff_(o.diff_), ok_(o.ok_) {
    o.log_.clear();
    o.diff_ = nullptr;
}

void Changes::record(lyd_node *n, const char *op, const char *orig) {
    lyd_node *piece = nullptr;
    // With orig the piece is a single leaf and its parents; without it the whole subtree of n is
    // copied, as a create or delete covers it all.
    uint32_t opts = LYD_DUP_NO_META | LYD_DUP_WITH_PARENTS | (orig ? 0 : LYD_DUP_RECURSIVE);
    if (lyd_dup_single(n, nullptr, opts, &piece) != LY_SUCCESS) {
        ok_ = false;
        return;
    }
    bool good = set_meta(piece, "yang:operation", op);
    if (orig) good = good && set_meta(piece, "yang:orig-default", "false") && set_meta(piece, "yang:orig-value", orig);
    lyd_node *root = piece;
    for (lyd_node *p = lyd_parent(piece); p; p = lyd_parent(p)) {
        good = good && set_meta(p, "yang:operation", "none");
        root = p;
    }
    if (good && !diff_) {
        diff_ = root;
        return;
    }
    // A piece with incomplete metadata is not merged. The merge copies what it needs, so root is
    // freed either way.
    good = good && lyd_diff_merge_all(&diff_, root, 0) == LY_SUCCESS;
    lyd_free_all(root);
    ok_ = ok_ && good;
}

void Changes::created(lyd_node *n) {
    log_.push_back(Entry{Kind::Created, n, nullptr, nullptr, {}});
    record(n, "create", nullptr);
}

void Changes::removing(lyd_node *n) {
    // Recorded while n is still linked, because the copy needs its parents and the log its old
    // place.
    record(n, "delete", nullptr);
    log_.push_back(Entry{Kind::Removed, n, lyd_parent(n), n->next, {}});
    // Removing the first top-level node moves the tree's start to the next one, or to null when it
    // was alone.
    if (!n->parent && *top_ == n) *top_ = n->next;
    lyd_unlink_tree(n);
}

void Changes::replacing(lyd_node *n, lyd_node *fresh) {
    record(n, "delete", nullptr);
    tree_swap_children(n, fresh);
    log_.push_back(Entry{Kind::Swapped, n, fresh, nullptr, {}});
    record(n, "create", nullptr);
}

void Changes::changed(lyd_node *leaf, const std::string &old) {
    log_.push_back(Entry{Kind::Changed, leaf, nullptr, nullptr, old});
    record(leaf, "replace", old.c_str());
}

void Changes::put_back(const Entry &e) {
    tree_insert(top_, e.parent, e.node);
    // libyang puts an entry of a list after the list's last one: the entries that followed it
    // are moved behind it again, so that the order is the old one
    tree_place_before(top_, e.node, e.next);
}

void Changes::undo() {
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
        switch (it->kind) {
        case Kind::Created:
            tree_unlink(top_, it->node);
            lyd_free_tree(it->node);
            break;
        case Kind::Removed: put_back(*it); break;
        case Kind::Changed: lyd_change_term(it->node, it->old.c_str()); break;
        case Kind::Swapped:
            tree_swap_children(it->node, it->parent);
            lyd_free_tree(it->parent);
            break;
        }
    }
    log_.clear();
    lyd_free_all(diff_);
    diff_ = nullptr;
    ok_ = true;
}

void Changes::keep() {
    for (Entry &e : log_)
        if (e.kind == Kind::Removed) lyd_free_tree(e.node);
        else if (e.kind == Kind::Swapped) lyd_free_tree(e.parent);
    log_.clear();
}

lyd_node *Changes::take_diff() {
    lyd_node *d = diff_;
    diff_ = nullptr;
    return d;
}

bool change_apply(lyd_node **tree, const lyd_node *diff) {
    return !diff || lyd_diff_apply_all(tree, diff) == LY_SUCCESS;
}

// Null also means that the reversal failed, so a caller with a non-null diff must take null as an
// error.
lyd_node *change_reverse(const lyd_node *diff) {
    lyd_node *r = nullptr;
    if (diff && lyd_diff_reverse_all(diff, &r) != LY_SUCCESS) return nullptr;
    return r;
}

std::string change_print(const lyd_node *diff) {
    char *s = nullptr;
    // A failed print gives the same empty string as no change.
    if (!diff || lyd_print_mem(&s, diff, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK) != LY_SUCCESS) return "";
    std::string out = s ? s : "";
    free(s);
    return out;
}

bool change_parse(const ly_ctx *ctx, const std::string &json, lyd_node **diff, std::string *error) {
    *diff = nullptr;
    if (json.empty()) return true;
    // Parsed without validation, since a diff holds changed nodes and their parents, not a
    // complete configuration; unknown nodes are still refused.
    if (lyd_parse_data_mem(ctx, json.c_str(), LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, diff) != LY_SUCCESS) {
        const char *msg = ly_errmsg(ctx);
        *error = msg ? msg : "cannot parse the change";
        lyd_free_all(*diff);
        *diff = nullptr;
        return false;
    }
    return true;
}

const char *change_own_op(const lyd_node *n) {
    for (const lyd_meta *m = n->meta; m; m = m->next)
        if (!std::strcmp(m->name, "operation") && !std::strcmp(m->annotation->module->name, "yang"))
            return lyd_get_meta_value(m);
    return nullptr;
}

const char *change_op(const lyd_node *n) {
    for (; n; n = lyd_parent(n))
        if (const char *op = change_own_op(n)) return op;
    return nullptr;
}

} // namespace octdev
