#!/usr/bin/env bash
# End-to-end figures of octelemetry-map on the generated 16 MB OpenConfig configuration, beside
# yanglint merely parsing and printing the same file against the same modules: wall time and
# peak resident set size of whole processes (/usr/bin/time -v), the median of five runs each,
# and the tool's own phase times (--timing) of one more run.
#   scripts/bench-map.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
runs=${1:-5}
yang=${OCTELEMETRY_YANG_DIR:-../shared/yang}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DYMAP_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 --target octelemetry-map
tool=build-bench/tools/octelemetry-map
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools/gen-oc-config --seed 1 -o "$work/oc.json"
echo "input: $(stat -c %s "$work/oc.json") bytes (tools/gen-oc-config --seed 1)"
# measure NAME COMMAND...: prints "NAME median-seconds max-peak-MiB" over the runs.
measure() {
  local name=$1
  shift
  local times=() rss=0 i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time" || { cat "$work/time" >&2; exit 1; }
    times+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (j = 1; j <= n; j++) s = s * 60 + p[j]; print s}' "$work/time")")
    local r
    r=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
    [ "$r" -gt "$rss" ] && rss=$r
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  awk -v n="$name" -v t="$median" -v r="$rss" 'BEGIN {printf "%-20s %8.2f s %8.1f MiB\n", n, t, r / 1024}'
  echo "$median $rss" >"$work/$name.fig"
}
mods="$yang/ietf/ietf-netconf@2011-06-01.yang $yang/openconfig/openconfig-telemetry.yang
      yang/octelemetry-openconfig-telemetry-deviations.yang"
# shellcheck disable=SC2086
measure yanglint yanglint -p yang -p "$yang/openconfig" -p "$yang/ietf" -t edit -f json $mods "$work/oc.json"
measure octelemetry-map "$tool" "$work/oc.json"
read -r yt yr <"$work/yanglint.fig"
read -r mt mr <"$work/octelemetry-map.fig"
awk -v yt="$yt" -v yr="$yr" -v mt="$mt" -v mr="$mr" \
  'BEGIN {printf "octelemetry-map / yanglint: time %.2fx (goal 1.5x), peak memory %.2fx (goal 4x)\n", mt / yt, mr / yr}'
"$tool" --timing "$work/oc.json" >/dev/null
