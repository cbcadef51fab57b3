// Names of the models this project serves and the paths the device addresses in them,
// spelled in this one place for the edge, the tool, the device's core and both front ends.
#pragma once

// The private operational model, as a literal so that its paths below are spelled from it.
#define YE_PRIVATE_OPER_MODULE "Kelpa-NABEK-PRIVATE-oc-telemetry-oper"

namespace yangedge {

// Names of the modules a context holds.
inline constexpr const char *kOpenConfigModule = "openconfig-telemetry";
inline constexpr const char *kTypesModule = "openconfig-telemetry-types";
inline constexpr const char *kNetconfModule = "ietf-netconf";
inline constexpr const char *kNativeCfgModule = "Kelpa-NABEK-telemetry-model-driven-cfg";
inline constexpr const char *kNativeOperModule = "Kelpa-NABEK-telemetry-model-driven-oper";
inline constexpr const char *kPrivateOperModule = YE_PRIVATE_OPER_MODULE;
inline constexpr const char *kDeviationModule = "octelemetry-openconfig-telemetry-deviations";
// The simulated interfaces' model, and the project's module of the types their type leaf names.
inline constexpr const char *kInterfacesModule = "openconfig-interfaces";
inline constexpr const char *kInterfacesTypesModule = "octelemetry-interfaces";

// The OpenConfig model's top container.
inline constexpr const char *kOpenConfigRoot = "telemetry-system";
// The interfaces model's top container.
inline constexpr const char *kInterfacesRoot = "interfaces";
// The private operational model's top container, and its list of live dynamic subscriptions
// (entries dynamic-subscription, keyed by id).
inline constexpr const char *kPrivateOperRoot = "/" YE_PRIVATE_OPER_MODULE ":octelemetry";
inline constexpr const char *kDynamicSubscriptionsPath =
    "/" YE_PRIVATE_OPER_MODULE ":octelemetry/telemetry-system/subscriptions/dynamic-subscriptions";

} // namespace yangedge
