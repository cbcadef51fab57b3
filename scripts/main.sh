#!/usr/bin/env bash
# Builds the library, the framework stand-in and the translator, and translates
# the bundled OpenConfig JSON example into the native edit.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ -x build/tools/octelemetry-map ]; then
  exec build/tools/octelemetry-map examples/oc-edit-create.json
fi
# Until the translator is there: show that the library exports what it must.
ctest --test-dir build -R exported_names --output-on-failure
