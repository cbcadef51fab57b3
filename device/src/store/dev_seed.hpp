// The seed and legacy files of the state directory, which the device reads and never writes
// (its own state is the store's snapshot and journal, store/dev_store.hpp):
//   running.json      an older device's running configuration (RFC 7951 JSON), imported once
//   operational.json  native operational state (Kelpa-NABEK-telemetry-model-driven-oper), seeded by a user or test
//   private.json      private operational state (Kelpa-NABEK-PRIVATE-oc-telemetry-oper), seeded by a user or test
// A missing file is an empty tree.
#pragma once

#include <libyang/libyang.h>

#include <string>

namespace octdev {

enum class StoreFile { Running, Operational, Private };

std::string store_path(const std::string &dir, StoreFile f);
// Parses the file (type- and structure-checked as libyang parses); *tree null when missing.
bool store_load(const ly_ctx *ctx, const std::string &dir, StoreFile f, lyd_node **tree, std::string *error);

} // namespace octdev
