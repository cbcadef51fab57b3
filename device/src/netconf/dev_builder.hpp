// A reply or notification tree built node by node in one module: the first failure is kept
// and the calls after it do nothing, so a builder checks once, at the end.
#pragma once

#include <libyang/libyang.h>

#include <string>

namespace octdev {

struct TreeBuilder {
    const lys_module *mod;
    bool ok = true;

    lyd_node *inner(lyd_node *parent, const char *name) {
        lyd_node *n = nullptr;
        if (ok && lyd_new_inner(parent, mod, name, 0, &n) != LY_SUCCESS) ok = false;
        return ok ? n : nullptr;
    }
    // A list entry with its keys' values (C strings, in the schema's key order).
    template <class... Keys> lyd_node *list(lyd_node *parent, const char *name, Keys... keys) {
        lyd_node *n = nullptr;
        if (ok && lyd_new_list(parent, mod, name, 0, &n, keys...) != LY_SUCCESS) ok = false;
        return ok ? n : nullptr;
    }
    void term(lyd_node *parent, const char *name, const std::string &value) {
        if (ok && lyd_new_term(parent, mod, name, value.c_str(), 0, nullptr) != LY_SUCCESS) ok = false;
    }
    // top when every call succeeded; else null, and top is freed
    lyd_node *done(lyd_node *top) {
        if (ok) return top;
        lyd_free_all(top);
        return nullptr;
    }
};

} // namespace octdev
