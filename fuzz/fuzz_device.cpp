// Fuzz target of the device's edit-config: the input is the content of an
// edit-config <config> element (XML, native or OpenConfig, which the device
// translates), parsed as the device's NETCONF handler parses it, and applied
// in-process to a device whose datastore (a state
// directory on a memory file system) is reset to a base configuration before
// each input. The first byte picks the default operation and test-only.
// After each input: a failed or test-only edit left the running configuration
// and its store unchanged; a successful edit's store loads back to the same
// configuration, which passes the device's validation.
#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dev_context.hpp"
#include "core/dev_device.hpp"
#include "core/dev_oc.hpp"
#include "fuzz_state_dir.hpp"
#include "yangedge.hpp"
#include "fuzz_context.hpp"

namespace {

using octdev::Device;

// The running configuration every input starts from.
const char *const kBase =
    R"(<telemetry-model-driven xmlns="http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg">
  <sensor-groups>
    <sensor-group><sensor-group-identifier>G1</sensor-group-identifier>
      <sensor-paths><sensor-path><telemetry-sensor-path>a/b</telemetry-sensor-path></sensor-path></sensor-paths>
    </sensor-group>
    <sensor-group><sensor-group-identifier>G2</sensor-group-identifier></sensor-group>
  </sensor-groups>
  <destination-groups>
    <destination-group><destination-id>D1</destination-id>
      <ipv4-destinations><ipv4-destination><ipv4-address>10.0.0.1</ipv4-address><destination-port>57500</destination-port></ipv4-destination></ipv4-destinations>
      <ipv6-destinations><ipv6-destination><ipv6-address>2001:db8::1</ipv6-address><destination-port>57501</destination-port></ipv6-destination></ipv6-destinations>
    </destination-group>
  </destination-groups>
  <subscriptions>
    <subscription><subscription-identifier>S1</subscription-identifier>
      <sensor-profiles><sensor-profile><sensorgroupid>G1</sensorgroupid><sample-interval>1000</sample-interval></sensor-profile></sensor-profiles>
      <destination-profiles><destination-profile><destination-id>D1</destination-id></destination-profile></destination-profiles>
    </subscription>
  </subscriptions>
</telemetry-model-driven>)";

ly_ctx *g_ctx = nullptr;
octdev::OcTranslator *g_oc = nullptr; // OpenConfig parts of an edit, through the mapping library
fuzzdir::StateDir *g_dir = nullptr;
using fuzzdir::fail;
using fuzzdir::running_json;

lyd_node *parse_xml(const std::string &text, uint32_t extra) {
    lyd_node *tree = nullptr;
    if (!text.empty() &&
        lyd_parse_data_mem(g_ctx, text.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ | extra, 0, &tree) !=
            LY_SUCCESS) {
        lyd_free_all(tree);
        return nullptr;
    }
    return tree;
}

void make_base() {
    {
        Device dev(g_ctx, g_dir->path(), g_oc);
        std::string err;
        if (!dev.load(&err)) fail("load of an empty state directory", err);
        lyd_node *base = parse_xml(kBase, LYD_PARSE_NO_STATE);
        if (!base) fail("parse of the base configuration", ly_errmsg(g_ctx) ? ly_errmsg(g_ctx) : "");
        octdev::MaybeError e = dev.edit(octdev::author_netconf(1), base, {});
        lyd_free_all(base);
        if (e) fail("edit of the base configuration", e->message);
    } // the device's stop writes its snapshot
    g_dir->keep_base();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_ctx = fuzzctx::device_context();
    // The native modules the datastore holds (loaded here too, in case the device's context leaves them out).
    for (const char *m : {"Kelpa-NABEK-telemetry-model-driven-cfg", "Kelpa-NABEK-telemetry-model-driven-oper",
                          "Kelpa-NABEK-PRIVATE-oc-telemetry-oper"})
        if (!ly_ctx_load_module(g_ctx, m, nullptr, nullptr)) fail(std::string("load of module ") + m);
    static octdev::OcTranslator oc(g_ctx);
    g_oc = &oc;
    static fuzzdir::StateDir dir("octdev-fuzz");
    g_dir = &dir;
    make_base();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!size) return 0;
    static const octdev::Op kDefaults[] = {octdev::Op::Merge, octdev::Op::Replace, octdev::Op::None, octdev::Op::Merge};
    octdev::EditOptions opt;
    opt.default_op = kDefaults[data[0] & 3];
    opt.test_only = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The device refuses a message that declares an empty namespace before libyang parses it.
    if (yangedge::declares_empty_namespace(text)) return 0;
    lyd_node *config = parse_xml(text, LYD_PARSE_NO_STATE);
    if (!config) { // the handler refuses it before the device sees it
        if (std::getenv("FUZZ_DEVICE_VERBOSE")) std::fprintf(stderr, "parse refused\n");
        return 0;
    }

    g_dir->restore_base();
    std::string before, after, err;
    octdev::MaybeError e;
    {
        Device dev(g_ctx, g_dir->path(), g_oc);
        if (!dev.load(&err)) fail("load of the base configuration", err);
        before = running_json(dev);
        e = dev.edit(octdev::author_netconf(1), config, opt);
        after = running_json(dev);
    }
    lyd_free_all(config);
    if (std::getenv("FUZZ_DEVICE_VERBOSE"))
        std::fprintf(stderr, "edit: %s%s\n", e ? "refused: " : (opt.test_only ? "test-only ok" : "applied"),
                     e ? e->message.c_str() : "");
    const bool unchanged = e || opt.test_only;
    if (unchanged && after != before)
        fail("a failed or test-only edit changed the running configuration", before + "\n->\n" + after);
    Device again(g_ctx, g_dir->path(), g_oc);
    if (!again.load(&err)) fail("the saved configuration does not load", err);
    if (running_json(again) != after)
        fail(unchanged ? "a failed or test-only edit changed the saved configuration"
                       : "the saved configuration loads back different", after);
    if (!unchanged)
        if (octdev::MaybeError v = again.validate_running()) fail("an accepted configuration fails validation", v->message);
    return 0;
}
