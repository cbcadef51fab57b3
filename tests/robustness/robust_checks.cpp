/*
 * Runs one generated case and returns, as texts, the invariants the run broke; an empty result
 * means none was seen broken. The request tree's bookkeeping is copied into a Snap tree before the
 * run and compared node by node afterwards, both walks building schema-style paths so that list
 * entries can be recognised. The Request lives in an inner block between two readings of the
 * string counters, so the second reading comes after its destruction. Checks add to a list instead
 * of stopping, so one run can report several breaches.
 */
#include "robust_checks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ymap_octelemetry.h"

namespace robust {

namespace {

using yfwsim::Model;
using yfwsim::Request;

// Reads get two allowances below: key leaves may be added to list entries, and an error tag may
// accompany a status that is no failure.
bool is_read(uint32_t type) { return type == YFW_REQ_READ_CONFIG || type == YFW_REQ_READ_ALL; }

// A node without a tag still gets a path, ending in "<null>", so the walks can handle malformed
// trees and name the node in a report.
std::string child_path(const std::string &parent, const yfw_datatree *n) {
    return parent + "/" + (n->tag ? n->tag : "<null>");
}

// Gives null for a path that is no list. The result points into the container behind lists(m), so
// that container must outlive the caller's use of the pointer.
const yfwsim::ListInfo *list_at(Model m, const std::string &path) {
    for (const auto &li : yfwsim::lists(m))
        if (li.path == path) return &li;
    return nullptr;
}

// The bookkeeping of a request node that the walk may change only for its own duration.
struct Snap {
    std::string path;
    uint32_t operation;
    bool has_op;
    bool has_subtrees;
    // Kept as an address to compare with after the run; the children's earlier state is read from
    // kids instead.
    const yfw_datatree *subtrees;
    // Taken as the node states it, even when the flag is clear or the pointer null; kids is then
    // empty although count may not be.
    uint32_t count;
    std::vector<Snap> kids;
};

Snap snap(const yfw_datatree *n, const std::string &path) {
    // The initialisers are positional and must follow the member order of Snap.
    Snap s{path, n->operation, (n->flags & YFW_NODE_HAS_OP) != 0, (n->flags & YFW_NODE_HAS_SUBTREES) != 0,
           n->subtrees, n->subtree_count, {}};
    // Children are followed only when both the flag and the pointer are present, since a malformed
    // request can have one without the other.
    if (s.has_subtrees && n->subtrees)
        for (uint32_t i = 0; i < n->subtree_count; ++i) s.kids.push_back(snap(&n->subtrees[i], child_path(path, &n->subtrees[i])));
    return s;
}

// Looks at the operations as they were before the run, so changes made by the walk cannot affect
// the answer.
bool any_edit_op(const Snap &s) {
    if (s.operation == YFW_OP_REPLACE || s.operation == YFW_OP_DELETE || s.operation == YFW_OP_REMOVE) return true;
    return std::any_of(s.kids.begin(), s.kids.end(), any_edit_op);
}

// Compares a node with its snapshot. Legitimate lasting changes: a deleted
// OpenConfig list entry keeps the remove it was presented, and a read adds the
// missing key leaves to a request entry (the entry's child array then grows).
void compare(const Snap &s, const yfw_datatree *n, Model m, bool read, std::vector<std::string> &diffs) {
    const yfwsim::ListInfo *li = list_at(m, s.path);
    if (n->operation != s.operation) {
        // A delete that became a remove passes only on an OpenConfig list entry that carried an
        // explicit operation; the same change on a container is reported.
        const bool presented_remove = m == Model::OpenConfig && li && s.has_op && s.operation == YFW_OP_DELETE &&
                                      n->operation == YFW_OP_REMOVE;
        if (!presented_remove)
            diffs.push_back(s.path + ": operation " + std::to_string(s.operation) + " -> " +
                            std::to_string(n->operation));
    }
    const bool has_subtrees = (n->flags & YFW_NODE_HAS_SUBTREES) != 0;
    if (has_subtrees != s.has_subtrees) diffs.push_back(s.path + ": flag 0x040 changed");
    if (n->subtrees != s.subtrees || n->subtree_count != s.count) {
        bool keys_added = false;
        // With a count going from 1 to 3, the children at 1 and 2 must each have a tag, be marked
        // as key and be named in the list's keys. One other node among them makes the whole growth
        // a breach. The array may have moved, as growth can require.
        if (m == Model::OpenConfig && read && li && has_subtrees && n->subtrees && n->subtree_count > s.count) {
            keys_added = true;
            for (uint32_t i = s.count; i < n->subtree_count; ++i) {
                const yfw_datatree &k = n->subtrees[i];
                keys_added = keys_added && k.tag && k.is_key &&
                             std::find(li->keys.begin(), li->keys.end(), k.tag) != li->keys.end();
            }
        }
        if (!keys_added)
            diffs.push_back(s.path + ": children " + std::to_string(s.count) + " -> " +
                            std::to_string(n->subtree_count) + (n->subtrees == s.subtrees ? "" : " (array moved)"));
    }
    if (!has_subtrees || !n->subtrees) return;
    // Bounded by both sizes: added key leaves have no snapshot and are skipped, and a shrunken
    // array is not read past its end. The original children are compared even if the array moved.
    for (size_t i = 0; i < s.kids.size() && i < n->subtree_count; ++i) compare(s.kids[i], &n->subtrees[i], m, read, diffs);
}

bool lstrace_has(const Request &r, const char *message) {
    for (const std::string &t : r.lstrace_texts())
        if (t.find(message) != std::string::npos) return true;
    return false;
}

// Every list entry of the output of a successful edit carries all its key leaves
// with values (in the edit types that require the request's keys with values).
void check_keys(const yfw_datatree *n, const std::string &path, Model m, std::vector<std::string> &bad) {
    const std::string p = child_path(path, n);
    const yfwsim::ListInfo *li = list_at(m, p);
    if (li)
        for (const std::string &k : li->keys) {
            const yfw_datatree *kn = yfwsim::child(n, k);
            // The value flag and the value pointer must both be set; either one alone counts as
            // valueless.
            if (!kn || !(kn->flags & YFW_NODE_HAS_VALUE) || !kn->value) bad.push_back(p + ": key " + k + " missing or valueless");
        }
    if ((n->flags & YFW_NODE_HAS_SUBTREES) && n->subtrees)
        for (uint32_t i = 0; i < n->subtree_count; ++i) check_keys(&n->subtrees[i], p, m, bad);
}

} // namespace

bool is_strict_edit(uint32_t type) { return type == 1 || type == 8 || type == 15; }

std::vector<std::string> bad_output_keys(const yfwsim::Tree &out, Model input_model) {
    std::vector<std::string> bad;
    // The empty parent makes the top node's path "/tag". Paths are looked up in the schema of
    // output_model(input_model), which is where the output's lists are described.
    for (uint32_t k = 0; k < out.top_count(); ++k) check_keys(&out.top()[k], "", yfwsim::output_model(input_model), bad);
    return bad;
}

std::vector<std::string> run_case(Case &c, bool check_keys, ymap_status *status_out, std::string *output) {
    std::vector<std::string> fails;
    // Read before the Request exists, so that whatever it still holds at the end shows up as a
    // difference.
    const yfwsim::StringStats before = yfwsim::string_stats();
    // Paths name the model's root whatever the tree's root tag, so list entries are found by their schema path.
    const Snap book = snap(c.tree.root(), std::string("/") + yfwsim::model_root_tag(c.model));
    {
        Request r(c.type);
        r.lstrace(c.lstrace).debug_level(c.debug).scope(c.scope).journal(false);
        for (const auto &[off, v] : c.options) robust::set_option(r.record(), off, v);
        const ymap_status st = r.run(c.tree);
        if (status_out) *status_out = st;

        for (const auto &f : r.faults()) fails.push_back("walk fault: " + f.service + ": " + f.text);
        if (r.hierarchy_depth() != 0) fails.push_back("node hierarchy left at depth " + std::to_string(r.hierarchy_depth()));

        const yfw_map_state &ms = r.state();
        if (ms.subtree_walk) fails.push_back("subtree_walk left " + std::to_string(ms.subtree_walk));
        if (ms.delete_walk) fails.push_back("delete_walk left " + std::to_string(ms.delete_walk));
        if (ms.replace_pending) fails.push_back("replace_pending left " + std::to_string(ms.replace_pending));
        if (ms.walk_flags & (YFW_WALK_REPLACE_REMOVE | YFW_WALK_REPLACE_MERGE))
            fails.push_back("walk_flags left " + std::to_string(ms.walk_flags));

        std::vector<std::string> diffs;
        compare(book, c.tree.root(), c.model, is_read(c.type), diffs);
        for (const auto &d : diffs) fails.push_back("request tree: " + d);

        // Error report against status.
        const bool failed = st != 0 && st != YMAP_STATUS_SKIP && st != YMAP_STATUS_EXISTS;
        // A tag without a failure is accepted for reads and for trees that held a replace, delete
        // or remove anywhere. For example, an edit with none of these that ends in
        // YMAP_STATUS_SKIP with a tag is reported.
        const std::optional<std::string> tag = r.error_tag();
        if (tag && !failed && !(is_read(c.type) || any_edit_op(book)))
            fails.push_back("error tag \"" + *tag + "\" stored with status " + std::to_string(st) +
                            " outside any whole-subtree walk");
        if (st == YMAP_ERR_UNSUPPORTED || st == YMAP_ERR_AUGMENT || st == YMAP_ERR_LIST_KEY) {
            if (!tag) fails.push_back("status " + std::to_string(st) + " without error tag");
            if (r.error_positions().empty()) fails.push_back("status " + std::to_string(st) + " without error path");
        }
        if (st == YMAP_ERR_KEY_DELETE && r.error_positions().empty()) fails.push_back("key delete without error path");
        // The evidence for this status is trace text, so it can be judged only when the case has
        // lstrace on; any one of the three messages is enough.
        if (c.lstrace && st == YMAP_ERR_NO_SUBTREE && !lstrace_has(r, "Failed to get subtrees!") &&
            !lstrace_has(r, "Tag name is not available!") && !lstrace_has(r, "No keys specified with a list node."))
            fails.push_back("missing-children status without its error record");
        if (c.lstrace && st == YMAP_ERR_INVALID && r.error_positions().empty() &&
            !lstrace_has(r, "Delete request with subtree present"))
            fails.push_back("invalid-request status without error path or record");
        // Here check_keys is the bool parameter, which hides the helper function of the same name;
        // the helper is reached through bad_output_keys.
        if (check_keys && st == 0 && is_strict_edit(c.type))
            for (const auto &b : bad_output_keys(r.output(), c.model)) fails.push_back("output: " + b);
        if (output) *output = r.output_text();
    }
    // Must stay after the inner block: the Request has been destroyed by now, while the case's own
    // tree is alive at both readings and cancels out.
    const yfwsim::StringStats after = yfwsim::string_stats();
    if (after.live != before.live) fails.push_back("owned strings live after the request: " + std::to_string(after.live - before.live));
    if (after.bad_frees != before.bad_frees) fails.push_back("bad frees: " + std::to_string(after.bad_frees - before.bad_frees));
    return fails;
}


} // namespace robust
