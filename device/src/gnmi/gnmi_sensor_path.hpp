// Sensor paths as users write them in a subscription's sensor group
// ("/interfaces/interface[name=eth1]/state", with or without module prefixes, keys
// quoted or bare): parsed into elements, and turned into a gNMI Path whose names carry
// the module wherever the user gave a prefix or the first node's module is implied.
#pragma once

#include <libyang/libyang.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gnmi.pb.h"

namespace octdev::gnmi {

struct SensorElem {
    std::string prefix; // module name or module prefix as written, "" for none
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys; // in the order written
};

// Longest text and most elements taken; longer is refused as malformed.
constexpr size_t kMaxSensorPathBytes = 4096;
constexpr size_t kMaxSensorPathElems = 64;

// False and *error (naming the offset) for text that is not a sensor path.
bool parse_sensor_path(std::string_view text, std::vector<SensorElem> *out, std::string *error);

// The elements as a gNMI path: a prefix becomes the module's name (a module prefix is
// looked up in ctx), and an unprefixed first element is qualified by the one implemented
// module with a top node of that name (telemetry-system is left as it is).
::gnmi::Path sensor_gnmi_path(const ly_ctx *ctx, const std::vector<SensorElem> &elems);

} // namespace octdev::gnmi
