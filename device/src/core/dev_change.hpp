// Change sets of the native configuration: what an edit did, as libyang's diff form
// (yang:operation create/delete/replace/none on a tree of the changed nodes and their
// parents), and the exact undo of the edit on the tree it changed.
//
// An edit is applied in place on the one tree; a Changes records each change as it is
// made (a node created, a node removed, a list entry's content replaced, a leaf's value changed). Removed nodes are kept
// unlinked until the edit is kept or undone, so undo() puts back the very nodes, in their
// places: the tree is afterwards exactly as before (sibling order included). The diff is
// the change's reusable form: printed for the journal, handed to commit listeners,
// applied to another tree with change_apply() and inverted with change_reverse().
#pragma once

#include <libyang/libyang.h>

#include <string>
#include <vector>

namespace octdev {

class Changes {
public:
    explicit Changes(lyd_node **top) : top_(top) {}
    ~Changes();
    Changes(const Changes &) = delete;
    Changes &operator=(const Changes &) = delete;
    Changes(Changes &&o) noexcept;

    // n was just inserted, with its whole subtree.
    void created(lyd_node *n);
    // Takes n out of the tree (kept, unlinked, for undo()).
    void removing(lyd_node *n);
    // Replaces the content of list entry n (in the tree) by that of fresh (an entry with the
    // same keys, outside the tree): their non-key children trade places, so that n keeps its
    // place in its list; fresh holds the old content until keep() frees it or undo() trades back.
    void replacing(lyd_node *n, lyd_node *fresh);
    // The leaf's value has just changed from old.
    void changed(lyd_node *leaf, const std::string &old);

    // Puts the tree back as it was before the first recorded change; forgets the record.
    void undo();
    // Keeps the changes: frees the removed nodes; the diff stays until taken.
    void keep();
    bool empty() const { return log_.empty(); }
    // False when a diff piece could not be built (then only undo() is sound).
    bool ok() const { return ok_; }
    // The change in diff form (null when nothing changed); owned by this object.
    const lyd_node *diff() const { return diff_; }
    // The diff, owned by the caller from now on.
    lyd_node *take_diff();

private:
    enum class Kind { Created, Removed, Changed, Swapped };
    struct Entry {
        Kind kind;
        lyd_node *node;
        lyd_node *parent; // Removed: where it was; Swapped: the entry holding the old content
        lyd_node *next;   // Removed: its next sibling then (null when last)
        std::string old;  // Changed: the value before
    };
    void record(lyd_node *n, const char *op, const char *orig);
    void put_back(const Entry &e);

    lyd_node **top_;
    std::vector<Entry> log_;
    lyd_node *diff_ = nullptr;
    bool ok_ = true;
};

// Applies a diff to *tree (libyang's apply; not atomic: use on a tree the diff was
// checked against, as a replay of the journal does). False when a node does not apply.
bool change_apply(lyd_node **tree, const lyd_node *diff);
// The inverse change (create <-> delete, replace back to orig-value); null when none.
lyd_node *change_reverse(const lyd_node *diff);
// RFC 7951 JSON of a diff (with its yang: metadata), and back.
std::string change_print(const lyd_node *diff);
bool change_parse(const ly_ctx *ctx, const std::string &json, lyd_node **diff, std::string *error);
// Operation of a diff node, inherited from its parents when it has none of its own.
const char *change_op(const lyd_node *n);
// The diff node's own operation; null when it inherits one.
const char *change_own_op(const lyd_node *n);

} // namespace octdev
