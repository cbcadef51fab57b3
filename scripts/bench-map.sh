#!/usr/bin/env bash
# End-to-end figures of octelemetry-map on generated OpenConfig configurations of 2, 8, 16 and
# 32 MB, beside yanglint merely parsing and printing the same file against the same modules:
# wall time and peak resident set size of whole processes (/usr/bin/time -v), the median of
# RUNS (default 7) runs each, taken in turns and pinned to one core (taskset -c $CPU, default 2),
# and the tool's own phase times (--timing) of one more run at 16 MB.
#   scripts/bench-map.sh [RUNS] [SIZES-IN-MB...]
# MAP_BEFORE=/path/to/octelemetry-map adds another build of the tool to the turns (a before/after
# comparison in one run).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
runs=${1:-7}
shift || true
sizes=${*:-2 8 16 32}
cpu=${CPU:-2}
yang=${OCTELEMETRY_YANG_DIR:-../shared/yang}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DYMAP_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 --target octelemetry-map
tool=build-bench/tools/octelemetry-map
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# run NAME COMMAND...: one pinned run under /usr/bin/time -v; appends "seconds peak-KiB" to NAME.runs.
run() {
  local name=$1
  shift
  /usr/bin/time -v taskset -c "$cpu" "$@" >/dev/null 2>"$work/time" || { cat "$work/time" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (j = 1; j <= n; j++) s = s * 60 + p[j]; t = s}
              /Maximum resident set size/ {r = $2} END {print t, r}' "$work/time" >>"$work/$name.runs"
}
# summary NAME: "NAME median-seconds peak-MiB" (the largest peak of the runs); the figures to NAME.fig.
summary() {
  sort -n "$work/$1.runs" | awk -v n="$1" '{t[NR] = $1; if ($2 > r) r = $2}
    END {printf "  %-20s %8.3f s %8.1f MiB\n", n, t[int((NR + 1) / 2)], r / 1024; print t[int((NR + 1) / 2)], r > "/dev/stderr"}' \
    2>"$work/$1.fig"
}
ratio() {
  read -r yt yr <"$work/yanglint.fig"
  read -r mt mr <"$work/$1.fig"
  awk -v n="$1" -v yt="$yt" -v yr="$yr" -v mt="$mt" -v mr="$mr" \
    'BEGIN {printf "  %s / yanglint: time %.2fx (goal 1.2x), peak memory %.2fx (goal 1.5x)\n", n, mt / yt, mr / yr}'
}
mods="$yang/ietf/ietf-netconf@2011-06-01.yang $yang/openconfig/openconfig-telemetry.yang
      yang/octelemetry-openconfig-telemetry-deviations.yang"
for mb in $sizes; do
  # 16 MB is the generator's default of 8,000 sensor groups; the other sizes scale it.
  g=$((mb * 500))
  tools/gen-oc-config --seed 1 --sensor-groups "$g" --destination-groups $((g / 4)) --subscriptions $((g / 2)) \
    -o "$work/oc.json"
  echo "input: $(stat -c %s "$work/oc.json") bytes (tools/gen-oc-config --seed 1 --sensor-groups $g ...), pinned to CPU $cpu"
  rm -f "$work"/*.runs
  # The machine is shared: the programs take turns, so that all see the same load.
  for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2086
    run yanglint yanglint -p yang -p "$yang/openconfig" -p "$yang/ietf" -t edit -f json $mods "$work/oc.json"
    run octelemetry-map "$tool" "$work/oc.json"
    if [ -n "${MAP_BEFORE:-}" ]; then run before "$MAP_BEFORE" "$work/oc.json"; fi
  done
  summary yanglint
  summary octelemetry-map
  [ -z "${MAP_BEFORE:-}" ] || summary before
  ratio octelemetry-map
  [ -z "${MAP_BEFORE:-}" ] || ratio before
  if [ "$mb" = 16 ]; then taskset -c "$cpu" "$tool" --timing "$work/oc.json" >/dev/null; fi
done
