// The files of the state directory:
//   running.json      the native running configuration (RFC 7951 JSON), written by the device
//   operational.json  native operational state (Kelpa-NABEK-telemetry-model-driven-oper), seeded by a user or test
//   private.json      private operational state (Kelpa-NABEK-PRIVATE-oc-telemetry-oper), seeded by a user or test
// A missing file is an empty tree. Saves are durable: a temporary file, flushed,
// renamed over the old one, then the directory flushed, so that a crash leaves the
// old or the new file, never a torn one.
#pragma once

#include <libyang/libyang.h>

#include <string>

namespace octdev {

enum class StoreFile { Running, Operational, Private };

std::string store_path(const std::string &dir, StoreFile f);
// Parses the file (type- and structure-checked as libyang parses); *tree null when missing.
bool store_load(const ly_ctx *ctx, const std::string &dir, StoreFile f, lyd_node **tree, std::string *error);
bool store_save(const std::string &dir, const lyd_node *tree, std::string *error);

} // namespace octdev
