// Fuzz target of the sensor-path parser: the input is a sensor path as a user writes it.
// A refusal has a message and no elements; a path taken holds no control character and is
// written back in a canonical form (keys quoted) that parses to the same elements, and its gNMI form resolves or is
// refused with a message against the device's context.
#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dev_context.hpp"
#include "gnmi/gnmi_path.hpp"
#include "gnmi/gnmi_sensor_path.hpp"
#include "fuzz_context.hpp"

namespace {

using octdev::gnmi::SensorElem;

ly_ctx *g_ctx = nullptr;

[[noreturn]] void fail(const std::string &what, const std::string &detail) {
    std::fprintf(stderr, "fuzz_sensor_path: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

// The canonical text, or "" when a value holds both quote characters (no quoting holds it).
std::string canonical(const std::vector<SensorElem> &elems) {
    std::string s;
    for (const SensorElem &e : elems) {
        s += "/" + (e.prefix.empty() ? "" : e.prefix + ":") + e.name;
        for (auto &[k, v] : e.keys) {
            char q = v.find('\'') == std::string::npos ? '\'' : v.find('"') == std::string::npos ? '"' : 0;
            if (!q) return "";
            s += "[" + k + "=" + q + v + q + "]";
        }
    }
    return s;
}

bool same(const std::vector<SensorElem> &a, const std::vector<SensorElem> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].prefix != b[i].prefix || a[i].name != b[i].name || a[i].keys != b[i].keys) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_ctx = fuzzctx::device_context();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<SensorElem> elems;
    std::string err;
    if (!octdev::gnmi::parse_sensor_path(text, &elems, &err)) {
        if (err.empty() || !elems.empty()) fail("a refusal without a message, or with elements", text);
        return 0;
    }
    if (elems.empty()) fail("a path taken without elements", text);
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) fail("a path with a control character taken", text);
    std::string again = canonical(elems);
    if (!again.empty() && again.size() <= octdev::gnmi::kMaxSensorPathBytes) { // quotes may lengthen it
        std::vector<SensorElem> back;
        if (!octdev::gnmi::parse_sensor_path(again, &back, &err) || !same(elems, back))
            fail("the canonical form parses differently", text + "\n" + again + "\n" + err);
    }
    octdev::gnmi::ResolvedPath r;
    grpc::Status s = octdev::gnmi::resolve_path(g_ctx, ::gnmi::Path(), octdev::gnmi::sensor_gnmi_path(g_ctx, elems), &r);
    if (!s.ok() && s.error_message().empty()) fail("a refused path without a message", text);
    return 0;
}
