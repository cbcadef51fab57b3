// The sensor-path parser: the forms users write, the malformed ones with the offset of
// the fault, and the gNMI path with modules filled in from the device's context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_context_test.hpp"
#include "gnmi/gnmi_path.hpp"
#include "gnmi/gnmi_sensor_path.hpp"

namespace {

using octdev::gnmi::parse_sensor_path;
using octdev::gnmi::SensorElem;

// "prefix:name[k=v]..." per element, joined by "/", as the parser saw them.
std::string shown(const std::vector<SensorElem> &elems) {
    std::string s;
    for (const SensorElem &e : elems) {
        s += "/" + (e.prefix.empty() ? "" : e.prefix + ":") + e.name;
        for (auto &[k, v] : e.keys) s += "[" + k + "=" + v + "]";
    }
    return s;
}

TEST(SensorPath, TheFormsUsersWrite) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"/interfaces/interface/state/counters", "/interfaces/interface/state/counters"},
        {"interfaces/interface/state", "/interfaces/interface/state"},
        {"/interfaces/interface[name=eth1]/state", "/interfaces/interface[name=eth1]/state"},
        {"/oc-if:interfaces/oc-if:interface[oc-if:name=eth1]", "/oc-if:interfaces/oc-if:interface[name=eth1]"},
        {"/openconfig-interfaces:interfaces/interface", "/openconfig-interfaces:interfaces/interface"},
        {"/a/b[name='x/y]z']/c", "/a/b[name=x/y]z]/c"},
        {"/a/b[name=\"it's\"]", "/a/b[name=it's]"},
        {"/a/b[ k = v w ]", "/a/b[k=v w]"},
        {"/a/b[k=x\\]y]", "/a/b[k=x]y]"},
        {"/a/b[k1=1][k2=2]/c/", "/a/b[k1=1][k2=2]/c"},
        {"  /a/b  ", "/a/b"},
        {"/a/*/c[k=*]", "/a/*/c[k=*]"},
        {"/a/.../c", "/a/.../c"},
    };
    for (const Case &c : cases) {
        std::vector<SensorElem> got;
        std::string err;
        ASSERT_TRUE(parse_sensor_path(c.text, &got, &err)) << c.text << ": " << err;
        EXPECT_EQ(shown(got), c.want) << c.text;
    }
}

TEST(SensorPath, MalformedPathsNameTheFault) {
    struct Case {
        std::string text, words;
    } cases[] = {
        {"", "an empty sensor path at offset 0"},
        {"/", "a name expected at offset 1"},
        {"//a", "a name expected at offset 1"},
        {"/a//b", "a name expected at offset 3"},
        {"/1a", "a name expected at offset 1"},
        {"/a:", "a name expected at offset 3"},
        {"/a[k]", "'=' expected after the key k at offset 4"},
        {"/a[k=]", "an empty key value at offset 5"},
        {"/a[k='v]", "an unterminated quoted value"},
        {"/a[k=v", "']' expected after the value of k at offset 6"},
        {"/a[k=1][k=2]", "the key k given twice"},
        {"/a b", "'/' or '[' expected at offset 2"},
        {"/a/*[k=v]", "'/' or '[' expected at offset 4"},
        {"/a\n/b", "a control character at offset 2"},
        {std::string("/a[k=x\0y]", 10), "a control character at offset 6"},
        {"/a[k='\x7f']", "a control character at offset 6"},
        {std::string(octdev::gnmi::kMaxSensorPathBytes + 1, 'a'), "longer than 4096 bytes"},
    };
    std::string deep;
    for (size_t i = 0; i <= octdev::gnmi::kMaxSensorPathElems; ++i) deep += "/a";
    for (const Case &c : cases) {
        std::vector<SensorElem> got{SensorElem{}};
        std::string err;
        EXPECT_FALSE(parse_sensor_path(c.text, &got, &err)) << c.text;
        EXPECT_NE(err.find(c.words), std::string::npos) << c.text << ": " << err;
        EXPECT_TRUE(got.empty()) << c.text;
    }
    std::vector<SensorElem> got;
    std::string err;
    EXPECT_FALSE(parse_sensor_path(deep, &got, &err));
    EXPECT_NE(err.find("more than 64 elements"), std::string::npos) << err;
}

class SensorGnmiPath : public octdev_test::DeviceContextTest {};

// Prefixes become module names, an unprefixed first node takes the module that has it;
// the result resolves as a path the device serves (or names what it does not).
TEST_F(SensorGnmiPath, ModulesFilledInAndResolved) {
    struct Case {
        const char *text, *first; // the first element's name as sent
        bool resolves;
    } cases[] = {
        {"/telemetry-system/sensor-groups", "telemetry-system", true},
        {"/interfaces/interface/state/counters", "openconfig-interfaces:interfaces", true},
        {"/oc-if:interfaces/oc-if:interface[oc-if:name=eth1]/state", "openconfig-interfaces:interfaces", true},
        {"/oc-telemetry:telemetry-system/sensor-groups", "openconfig-telemetry:telemetry-system", true},
        {"/tmd-cfg:telemetry-model-driven/sensor-groups",
         "Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven", true},
        {"/octelemetry/telemetry-system", "Kelpa-NABEK-PRIVATE-oc-telemetry-oper:octelemetry", true},
        // two modules have a top node telemetry-model-driven: left for the device to refuse
        {"/telemetry-model-driven/subscriptions", "telemetry-model-driven", false},
        {"/no-such-module:top", "no-such-module:top", false},
        {"/telemetry-system/no-such-child", "telemetry-system", false},
    };
    for (const Case &c : cases) {
        std::vector<SensorElem> elems;
        std::string err;
        ASSERT_TRUE(parse_sensor_path(c.text, &elems, &err)) << err;
        ::gnmi::Path p = octdev::gnmi::sensor_gnmi_path(ctx_, elems);
        ASSERT_EQ(p.elem_size(), int(elems.size()));
        EXPECT_EQ(p.elem(0).name(), c.first) << c.text;
        octdev::gnmi::ResolvedPath r;
        EXPECT_EQ(octdev::gnmi::resolve_path(ctx_, ::gnmi::Path(), p, &r).ok(), c.resolves) << c.text;
    }
}

} // namespace
