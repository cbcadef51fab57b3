// Inputs that crash libyang 2.1.30 itself (see fuzz/findings/README.md). The
// targets that hand text to libyang leave them out, so that a run goes on past
// a fault the project cannot fix; each pattern is as narrow as the fault.
#pragma once

#include <regex>
#include <string>

namespace fuzzfaults {

// Two sibling elements of one name that both declare an empty default namespace.
inline bool empty_default_ns(const std::string &text) {
    static const std::regex re(R"(xmlns(:[^=\s]*)?\s*=\s*(""|''))");
    return std::regex_search(text, re);
}

// Metadata (a JSON "@" member or an XML attribute) of an implemented OpenConfig
// module, which defines no annotation but carries extension instances.
inline bool openconfig_metadata(const std::string &text) {
    static const std::regex json(R"~("@[^"]*"\s*:\s*\{[^}]*"openconfig-)~");
    if (std::regex_search(text, json)) return true;
    static const std::regex decl(R"~(xmlns:([A-Za-z_][\w.-]*)\s*=\s*["']http://openconfig\.net/yang/)~");
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
        const std::regex attr("[\\s\"']" + (*it)[1].str() + ":[\\w.-]+\\s*=");
        if (std::regex_search(text, attr)) return true;
    }
    return false;
}

inline bool crashes_libyang(const std::string &text) { return empty_default_ns(text) || openconfig_metadata(text); }

} // namespace fuzzfaults
