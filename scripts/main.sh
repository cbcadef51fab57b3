#!/usr/bin/env bash
# Builds the library, the framework stand-in and the translator, and translates
# the bundled OpenConfig JSON example into the native edit.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
exec build/tools/octelemetry-map examples/oc-edit-create.json
