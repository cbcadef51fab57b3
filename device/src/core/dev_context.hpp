// The device's libyang context: the published OpenConfig modules (telemetry, and
// interfaces with its imports), the native modules, the deviation module, the types of the
// simulated interfaces and the NETCONF modules libnetconf2 needs.
#pragma once

#include <string>
#include <vector>

struct ly_ctx;

namespace octdev {

// Search directories as the translator tool has them: the given ones, OCTELEMETRY_YANG_PATH
// (colon-separated), the published modules of the build, the project's yang/, the installed ones.
std::vector<std::string> context_search_dirs(const std::vector<std::string> &given);
// A new context with every module the device serves; null and *error on failure.
ly_ctx *context_new(const std::vector<std::string> &search_dirs, std::string *error);

} // namespace octdev
