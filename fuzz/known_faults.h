// Inputs that crash libyang 2.1.30 itself (see fuzz/findings/README.md) where no check of the
// project's can stand in front of it. The targets that hand such text to libyang leave them out,
// so that a run goes on past a fault the project cannot fix; each pattern is as narrow as the fault.
#pragma once

#include <regex>
#include <string>

namespace fuzzfaults {

// Sibling elements of one name in an empty namespace (xmlns="" or xmlns:p=""), which crash
// libyang's opaque parse; libnetconf2 parses an edit-config's <config> that way before the
// device sees it.
inline bool empty_namespace(const std::string &text) {
    static const std::regex re(R"(xmlns(:[^=\s]*)?\s*=\s*(""|''))");
    return std::regex_search(text, re);
}

inline bool crashes_libyang(const std::string &text) { return empty_namespace(text); }

} // namespace fuzzfaults
