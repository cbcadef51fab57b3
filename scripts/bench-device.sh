#!/usr/bin/env bash
# The device's speed: edit-config of the generated 16 MB OpenConfig configuration
# (as NETCONF XML) into an empty device over the UNIX socket, and get-config of all
# of it, read as bytes and parsed by libnetconf2's client (bench_device, Google
# Benchmark, three repetitions each), beside `yanglint -t edit` parsing and printing
# the same XML against the same modules.
#
#   scripts/bench-device.sh [benchmark flags]
# OCTDEV_GEN_OPTS holds further tools/gen-oc-config options (sizes) when set.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DYMAP_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j 4 --target bench_device
yang=${OCTELEMETRY_YANG_DIR:-../shared/yang}
cfg=$(mktemp /tmp/oc-config-XXXXXX.xml)
trap 'rm -f "$cfg"' EXIT
# shellcheck disable=SC2086 # word splitting of the options is meant
tools/gen-oc-config --seed 1 --format xml --compact ${OCTDEV_GEN_OPTS:-} -o "$cfg"
echo "configuration: $(stat -c %s "$cfg") bytes of NETCONF XML"
for i in 1 2 3; do
  /usr/bin/time -f "yanglint -t edit: %e s, %M KiB peak" yanglint -p "$yang/openconfig" -p "$yang/ietf" -p yang -t edit -f xml \
    "$yang/ietf/ietf-netconf@2011-06-01.yang" "$yang/openconfig/openconfig-telemetry.yang" \
    yang/octelemetry-openconfig-telemetry-deviations.yang "$cfg" >/dev/null
done
build-bench/device/bench_device --config "$cfg" "$@"
