#!/usr/bin/env bash
# End-to-end figures of octelemetry-map on the generated 16 MB OpenConfig configuration, beside
# yanglint merely parsing and printing the same file against the same modules: wall time and
# peak resident set size of whole processes (/usr/bin/time -v), the median of RUNS (default 5)
# runs each, taken in turns,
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
# run NAME COMMAND...: one run under /usr/bin/time -v; appends "seconds peak-KiB" to NAME.runs.
run() {
  local name=$1
  shift
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time" || { cat "$work/time" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (j = 1; j <= n; j++) s = s * 60 + p[j]; t = s}
              /Maximum resident set size/ {r = $2} END {print t, r}' "$work/time" >>"$work/$name.runs"
}
# summary NAME: "NAME median-seconds peak-MiB" (the largest peak of the runs).
summary() {
  sort -n "$work/$1.runs" | awk -v n="$1" '{t[NR] = $1; if ($2 > r) r = $2}
    END {printf "%-20s %8.2f s %8.1f MiB\n", n, t[int((NR + 1) / 2)], r / 1024; print t[int((NR + 1) / 2)], r > "/dev/stderr"}' \
    2>"$work/$1.fig"
}
mods="$yang/ietf/ietf-netconf@2011-06-01.yang $yang/openconfig/openconfig-telemetry.yang
      yang/octelemetry-openconfig-telemetry-deviations.yang"
# The machine is shared: the two programs take turns, so that both see the same load.
for ((i = 0; i < runs; i++)); do
  # shellcheck disable=SC2086
  run yanglint yanglint -p yang -p "$yang/openconfig" -p "$yang/ietf" -t edit -f json $mods "$work/oc.json"
  run octelemetry-map "$tool" "$work/oc.json"
done
summary yanglint
summary octelemetry-map
read -r yt yr <"$work/yanglint.fig"
read -r mt mr <"$work/octelemetry-map.fig"
awk -v yt="$yt" -v yr="$yr" -v mt="$mt" -v mr="$mr" \
  'BEGIN {printf "octelemetry-map / yanglint: time %.2fx (goal 1.5x), peak memory %.2fx (goal 4x)\n", mt / yt, mr / yr}'
"$tool" --timing "$work/oc.json" >/dev/null
