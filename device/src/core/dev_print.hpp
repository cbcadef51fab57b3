// XML of data nodes printed straight into one growing buffer, node by node, for the replies
// of whole reads: no copy of the tree, no formatted print per node. A node is printed with
// xmlns when it starts the output or its module is not its parent's; the values are the
// canonical ones, escaped (a value whose XML form needs prefixes, an anydata node and an
// opaque one go through libyang's printer). Metadata is not printed (a reply's copy of the
// data never held it either); default nodes are left out (explicit mode).
#pragma once

#include <libyang/libyang.h>

#include <cstddef>

namespace octdev {

class XmlPrinter {
public:
    XmlPrinter() = default;
    ~XmlPrinter();
    XmlPrinter(const XmlPrinter &) = delete;
    XmlPrinter &operator=(const XmlPrinter &) = delete;

    // n with its whole subtree (nothing when it is a default node).
    void tree(const lyd_node *n);
    // n and its siblings after it, each with its subtree.
    void siblings(const lyd_node *first);
    // The start tag of inner node n and, for a list entry, its keys; its other children
    // follow (tree(), open()), then close(n). The mark returned takes all of it back.
    size_t open(const lyd_node *n);
    void close(const lyd_node *n);
    void truncate(size_t mark) { len_ = mark < len_ ? mark : len_; }
    size_t size() const { return len_; }
    // False once memory ran out or libyang could not print a node.
    bool ok() const { return ok_; }
    // The text (NUL-terminated, malloc'd: the caller frees it); the printer is empty after.
    char *release();

private:
    void put(const char *s, size_t n);
    void put(const char *s);
    void escaped(const char *s);
    void start_tag(const lyd_node *n);
    void end_tag(const lyd_node *n);
    void term(const lyd_node *n);
    void by_libyang(const lyd_node *n);

    char *buf_ = nullptr;
    size_t len_ = 0, cap_ = 0;
    bool ok_ = true;
};

} // namespace octdev
