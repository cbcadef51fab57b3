// Fuzz target of the gNMI front end's request handling: the input's first byte picks a
// SetRequest (bit 0 clear) or a SubscribeRequest (set), given in the protobuf binary
// form or, with bit 1 set, in the protobuf text form; the rest of the input is the
// message. A Set runs through the front end into an in-process device whose datastore
// (a state directory on a memory file system) is reset to a base configuration before
// each input; a Subscribe's subscription list is planned and every entry's values read
// as the streams read them. After each input: a refused Set left the running
// configuration and its saved state unchanged, an accepted one loads back the same and
// leaves every whole read working (OpenConfig included); the message a client would get
// echoes no value longer than the cut; an entry's changes right after its full values are
// empty (nothing changed between). With bit 2 set, the byte after the first picks a length
// (around the key limits, or far beyond) that every key value of the Set's paths, every
// string value and every JSON string value is stretched to.
#include <google/protobuf/text_format.h>
#include <libyang/libyang.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/dev_context.hpp"
#include "core/dev_device.hpp"
#include "core/dev_oc.hpp"
#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_status.hpp"
#include "gnmi/gnmi_subdata.hpp"
#include "fuzz_state_dir.hpp"
#include "store/dev_seed.hpp"
#include "fuzz_context.hpp"

namespace {

using octdev::Device;

const char *const kBase = R"({"Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven": {
  "sensor-groups": {"sensor-group": [
    {"sensor-group-identifier": "G1", "sensor-paths": {"sensor-path": [{"telemetry-sensor-path": "a/b"}]}},
    {"sensor-group-identifier": "G2"}]},
  "destination-groups": {"destination-group": [{"destination-id": "D1",
    "ipv4-destinations": {"ipv4-destination": [{"ipv4-address": "10.0.0.1", "destination-port": 57500}]}}]},
  "subscriptions": {"subscription": [{"subscription-identifier": "S1",
    "sensor-profiles": {"sensor-profile": [{"sensorgroupid": "G1", "sample-interval": "1000"}]},
    "destination-profiles": {"destination-profile": [{"destination-id": "D1"}]}}]}}})";

ly_ctx *g_ctx = nullptr;
octdev::OcTranslator *g_oc = nullptr;
fuzzdir::StateDir *g_dir = nullptr;
using fuzzdir::fail;

std::string snapshot(Device &dev) { return fuzzdir::running_json(dev); }

void make_base() {
    std::ofstream(octdev::store_path(g_dir->path(), octdev::StoreFile::Running), std::ios::binary | std::ios::trunc)
        << kBase;
    {
        Device dev(g_ctx, g_dir->path(), g_oc);
        std::string err;
        if (!dev.load(&err)) fail("load of the base configuration", err);
    } // the device's stop writes its snapshot
    g_dir->keep_base();
}

// The lengths a stretched input's values get: around each key limit, and far beyond.
const size_t kStretch[] = {256, 908, 909, 910, 930, 931, 932, 933, 934, 935, 947, 948, 949, 950, 951,
                           963, 964, 965, 999, 1000, 4096, 65536};

// v repeated (whole) to at least n bytes.
std::string stretched(const std::string &v, size_t n) {
    std::string unit = v.empty() ? "k" : v, out;
    while (out.size() < n) out += unit;
    return out;
}

// Each string literal of a JSON text that is not a member name, stretched (its escapes
// repeated whole, so that the text stays as valid as it was).
std::string stretch_json(const std::string &json, size_t n) {
    std::string out;
    for (size_t i = 0; i < json.size();) {
        if (json[i] != '"') {
            out += json[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
        if (end >= json.size()) return out + json.substr(i);
        std::string content = json.substr(i + 1, end - i - 1);
        size_t next = json.find_first_not_of(" \t\r\n", end + 1);
        bool name = next != std::string::npos && json[next] == ':';
        out += '"' + (name ? content : stretched(content, n)) + '"';
        i = end + 1;
    }
    return out;
}

void stretch_path(::gnmi::Path *p, size_t n) {
    for (auto &e : *p->mutable_elem())
        for (auto &kv : *e.mutable_key()) kv.second = stretched(kv.second, n);
}

void stretch_update(::gnmi::Update *u, size_t n) {
    stretch_path(u->mutable_path(), n);
    ::gnmi::TypedValue *v = u->mutable_val();
    if (v->has_string_val()) v->set_string_val(stretched(v->string_val(), n));
    if (v->has_ascii_val()) v->set_ascii_val(stretched(v->ascii_val(), n));
    if (v->has_json_ietf_val()) v->set_json_ietf_val(stretch_json(v->json_ietf_val(), n));
    if (v->has_json_val()) v->set_json_val(stretch_json(v->json_val(), n));
}

void stretch(::gnmi::SetRequest *req, size_t n) {
    stretch_path(req->mutable_prefix(), n);
    for (auto &d : *req->mutable_delete_()) stretch_path(&d, n);
    for (auto &u : *req->mutable_replace()) stretch_update(&u, n);
    for (auto &u : *req->mutable_update()) stretch_update(&u, n);
}

template <typename M> bool parse(const uint8_t *data, size_t size, bool text, M *m) {
    if (text) return google::protobuf::TextFormat::ParseFromString(std::string(reinterpret_cast<const char *>(data), size), m);
    return m->ParseFromArray(data, int(size));
}

void run_set(const ::gnmi::SetRequest &req) {
    std::string before, after, err;
    grpc::Status s;
    ::gnmi::SetResponse resp;
    {
        Device dev(g_ctx, g_dir->path(), g_oc);
        if (!dev.load(&err)) fail("load of the base configuration", err);
        before = snapshot(dev);
        s = octdev::gnmi::set(dev, req, octdev::author_gnmi("fuzz", ""), &resp);
        after = snapshot(dev);
        lyd_node *whole = nullptr;
        octdev::MaybeError read = dev.read(false, nullptr, true, &whole);
        lyd_free_all(whole);
        if (read) fail("a whole read fails after the Set", read->message.substr(0, 600));
    }
    if (octdev::gnmi::clipped(s).error_message().size() > 16 * octdev::kEchoMax + 3)
        fail("a message echoes more than the cut", s.error_message().substr(0, 600));
    if (std::getenv("FUZZ_GNMI_VERBOSE")) std::fprintf(stderr, "set: %d %s\n", int(s.error_code()), s.error_message().c_str());
    if (!s.ok()) {
        if (s.error_message().empty()) fail("a refusal without a message");
        if (after != before) fail("a refused Set changed the running configuration", before + "\n->\n" + after);
    } else if (resp.response_size() != req.delete__size() + req.replace_size() + req.update_size()) {
        fail("not one result per operation");
    }
    Device again(g_ctx, g_dir->path(), g_oc);
    if (!again.load(&err)) fail("the saved configuration does not load", err);
    if (snapshot(again) != after)
        fail(s.ok() ? "the saved configuration loads back different" : "a refused Set changed the saved configuration",
             after);
}

void run_subscribe(Device &dev, const ::gnmi::SubscribeRequest &req) {
    if (!req.has_subscribe()) return;
    octdev::gnmi::Plan plan;
    grpc::Status planned = octdev::gnmi::plan_subscription(dev.ctx(), req.subscribe(), &plan);
    if (std::getenv("FUZZ_GNMI_VERBOSE"))
        std::fprintf(stderr, "plan: %d %s, %zu entries\n", int(planned.error_code()), planned.error_message().c_str(),
                     plan.entries.size());
    if (!planned.ok()) return;
    for (octdev::gnmi::Entry &e : plan.entries) {
        e.on_change = true; // keeps the values, so that changes can be asked for
        ::gnmi::Notification full, changes;
        bool any = false;
        if (!octdev::gnmi::entry_notify(dev, e, plan.encoding, true, nullptr, &full, &any).ok()) continue;
        if (!octdev::gnmi::entry_notify(dev, e, plan.encoding, false, nullptr, &changes, &any).ok())
            fail("the second read of a path failed");
        if (any) fail("changes without a change", changes.DebugString());
    }
}

void quiet(google::protobuf::LogLevel, const char *, int, const std::string &) {} // refused texts are the norm

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    google::protobuf::SetLogHandler(quiet);
    g_ctx = fuzzctx::device_context();
    static octdev::OcTranslator oc(g_ctx);
    g_oc = &oc;
    static fuzzdir::StateDir dir("octdev-gnmi-fuzz");
    g_dir = &dir;
    make_base();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!size) return 0;
    const bool subscribe = data[0] & 1, text = data[0] & 2, long_values = !subscribe && (data[0] & 4);
    size_t length = 0;
    if (long_values) {
        if (size < 2) return 0;
        length = kStretch[data[1] % (sizeof kStretch / sizeof kStretch[0])];
        ++data;
        --size;
    }
    if (subscribe) {
        ::gnmi::SubscribeRequest req;
        if (!parse(data + 1, size - 1, text, &req)) return 0;
        g_dir->restore_base();
        Device dev(g_ctx, g_dir->path(), g_oc);
        std::string err;
        if (!dev.load(&err)) fail("load of the base configuration", err);
        run_subscribe(dev, req);
    } else {
        ::gnmi::SetRequest req;
        if (!parse(data + 1, size - 1, text, &req)) return 0;
        if (long_values) stretch(&req, length);
        g_dir->restore_base();
        run_set(req);
    }
    return 0;
}
