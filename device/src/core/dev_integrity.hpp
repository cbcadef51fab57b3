// Referential integrity of the native running configuration, in linear time:
// every subscription's sensor profile names an existing sensor group, and every
// destination profile an existing destination group.
#pragma once

#include <libyang/libyang.h>

#include "core/dev_error.hpp"

namespace octdev {

inline constexpr const char *kNativeCfgModule = "Kelpa-NABEK-telemetry-model-driven-cfg";
inline constexpr const char *kNativeOperModule = "Kelpa-NABEK-telemetry-model-driven-oper";
inline constexpr const char *kPrivateModule = "Kelpa-NABEK-PRIVATE-oc-telemetry-oper";
inline constexpr const char *kOcModule = "openconfig-telemetry";

// The first dangling reference as an rpc-error naming the referring leaf: the native one, or
// for an OpenConfig edit the OpenConfig list key of the profile (the native path in the message).
MaybeError integrity_check(const lyd_node *running, bool openconfig = false);

} // namespace octdev
