#!/usr/bin/env bash
# Whole-process speed of octelemetry-device on the generated OpenConfig configuration
# (default sizes: 8,000 sensor groups with 4 paths, 2,000 destination groups, 4,000
# persistent subscriptions, about 16 MB of JSON): an edit-config into an empty device
# over the UNIX socket, then a get-config of everything, each timed from request to
# parsed reply (checks, integrity check and durable save included); beside them,
# yanglint parsing the same XML as an edit and printing it as XML.
#
#   bench/device/device_speed.sh [ROUNDS] [gen-oc-config options...]
#
# Builds a Release tree in build-speed/ and prints one line per round and measurement.
set -eu
cd "$(dirname "$0")/../.."
rounds=${1:-3}
shift || true
yang=${OCTELEMETRY_YANG_DIR:-$(cd .. && pwd)/shared/yang}
build=build-speed
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYMAP_BUILD_BENCHMARKS=ON \
  -DOCTELEMETRY_YANG_DIR="$yang" >/dev/null
cmake --build "$build" -j 4 --target octelemetry-device octdev-unix-timer >/dev/null

work=$(mktemp -d /tmp/octdev-speed-XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 tools/gen-oc-config --format xml --compact "$@" -o "$work/oc.xml"
/usr/bin/python3 tools/gen-oc-config --compact "$@" -o "$work/oc.json"
echo "configuration: $(stat -c %s "$work/oc.xml") bytes of XML, $(stat -c %s "$work/oc.json") bytes of JSON"

mkdir "$work/state"
"$build/device/octelemetry-device" --state-dir "$work/state" --unix "$work/state/netconf.sock" \
  >"$work/device.log" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -S "$work/state/netconf.sock" ] && break; sleep 0.1; done
"$build/bench/device/octdev-unix-timer" "$work/state/netconf.sock" "$work/oc.xml" "$rounds" |
  sed 's/^/device: /'
echo "device: saved running.json $(stat -c %s "$work/state/running.json") bytes"

for _ in $(seq "$rounds"); do
  start=$(date +%s.%N)
  yanglint -t edit -f xml -p "$yang/openconfig" -p "$yang/ietf" \
    "$yang/openconfig/openconfig-telemetry.yang" "$work/oc.xml" >"$work/yanglint.xml"
  end=$(date +%s.%N)
  echo "yanglint -t edit -f xml: $(echo "$end - $start" | bc) s"
done
