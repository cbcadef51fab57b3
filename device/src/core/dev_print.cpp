#include "core/dev_print.hpp"

#include <cstdlib>
#include <cstring>

namespace octdev {

XmlPrinter::~XmlPrinter() { std::free(buf_); }

void XmlPrinter::put(const char *s, size_t n) {
    if (!ok_) return;
    if (len_ + n + 1 > cap_) {
        size_t cap = cap_ ? cap_ : 64 * 1024;
        while (len_ + n + 1 > cap) cap *= 2;
        char *b = static_cast<char *>(std::realloc(buf_, cap));
        if (!b) {
            ok_ = false;
            return;
        }
        buf_ = b;
        cap_ = cap;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
}

void XmlPrinter::put(const char *s) { put(s, std::strlen(s)); }

void XmlPrinter::escaped(const char *s) {
    const char *run = s;
    for (; *s; ++s) {
        const char *rep = *s == '&' ? "&amp;" : *s == '<' ? "&lt;" : *s == '>' ? "&gt;" : nullptr;
        if (!rep) continue;
        put(run, size_t(s - run));
        put(rep);
        run = s + 1;
    }
    put(run, size_t(s - run));
}

void XmlPrinter::start_tag(const lyd_node *n) {
    put("<", 1);
    put(n->schema->name);
    const lyd_node *p = lyd_parent(n);
    if (!p || !p->schema || p->schema->module != n->schema->module) {
        put(" xmlns=\"");
        escaped(n->schema->module->ns);
        put("\"", 1);
    }
    put(">", 1);
}

void XmlPrinter::end_tag(const lyd_node *n) {
    put("</", 2);
    put(n->schema->name);
    put(">", 1);
}

void XmlPrinter::by_libyang(const lyd_node *n) {
    char *s = nullptr;
    if (lyd_print_mem(&s, n, LYD_XML, LYD_PRINT_SHRINK | LYD_PRINT_WD_EXPLICIT) != LY_SUCCESS) ok_ = false;
    else if (s) put(s);
    std::free(s);
}

void XmlPrinter::term(const lyd_node *n) {
    const lysc_type *t = reinterpret_cast<const lyd_node_term *>(n)->value.realtype;
    // identities and instance identifiers are written with prefixes in XML
    if (!t || t->basetype == LY_TYPE_IDENT || t->basetype == LY_TYPE_INST) return by_libyang(n);
    start_tag(n);
    escaped(lyd_get_value(n));
    end_tag(n);
}

void XmlPrinter::tree(const lyd_node *n) {
    if (n->flags & LYD_DEFAULT) return;
    if (!n->schema || (n->schema->nodetype & LYD_NODE_ANY)) return by_libyang(n);
    if (n->schema->nodetype & LYD_NODE_TERM) return term(n);
    // an empty non-presence container says nothing (libyang leaves it out too)
    if (n->schema->nodetype == LYS_CONTAINER && !(n->schema->flags & LYS_PRESENCE) && !lyd_child(n)) return;
    start_tag(n);
    for (const lyd_node *c = lyd_child(n); c; c = c->next) tree(c);
    end_tag(n);
}

void XmlPrinter::siblings(const lyd_node *first) {
    for (const lyd_node *n = first; n; n = n->next) tree(n);
}

size_t XmlPrinter::open(const lyd_node *n) {
    size_t mark = len_;
    start_tag(n);
    if (n->schema->nodetype == LYS_LIST)
        for (const lyd_node *k = lyd_child(n); k && k->schema && lysc_is_key(k->schema); k = k->next) tree(k);
    return mark;
}

void XmlPrinter::close(const lyd_node *n) { end_tag(n); }

char *XmlPrinter::release() {
    put("", 0);
    if (!ok_) return nullptr;
    char *b = buf_;
    if (b) b[len_] = '\0';
    else b = static_cast<char *>(std::calloc(1, 1));
    buf_ = nullptr;
    len_ = cap_ = 0;
    return b;
}

} // namespace octdev
