#!/usr/bin/env bash
# The gNMI front end's speed beside NETCONF at the generated 16 MB configuration
# (bench_gnmi, Google Benchmark): Set and Get of one sensor group, Get of the whole
# OpenConfig configuration, and ON_CHANGE latency at 100 subscribers.
#
#   scripts/bench-gnmi.sh [benchmark flags]
# OCTDEV_GEN_OPTS holds further tools/gen-oc-config options (sizes) when set.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DYMAP_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j 4 --target bench_gnmi
cfg=$(mktemp /tmp/oc-config-XXXXXX.xml)
trap 'rm -f "$cfg"' EXIT
# shellcheck disable=SC2086 # word splitting of the options is meant
tools/gen-oc-config --seed 1 --format xml --compact ${OCTDEV_GEN_OPTS:-} -o "$cfg"
echo "configuration: $(stat -c %s "$cfg") bytes of NETCONF XML"
build-bench/device/bench_gnmi --config "$cfg" "$@"
