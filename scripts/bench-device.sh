#!/usr/bin/env bash
# The device's speed: edit-config of the generated 16 MB OpenConfig configuration
# (as NETCONF XML) into an empty device over the UNIX socket, and get-config of all
# of it, read as bytes and parsed by libnetconf2's client (bench_device, Google
# Benchmark, three repetitions each), beside `yanglint -t edit` parsing and printing
# the same XML against the same modules; then the datastore at 0, 1, 4 and 16 MB
# (bench_datastore: small edits and filtered reads, 16 sessions at once, the load, the
# memory, the restart), printed as one table; then the whole native read beside netconfd.
#
#   scripts/bench-device.sh [benchmark flags]
# OCTDEV_GEN_OPTS holds further tools/gen-oc-config options (sizes) for the first part
# when set; OCTDEV_BENCH_EDITS sets the requests per small benchmark (default 1000).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DYMAP_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j 4 --target bench_device bench_datastore
yang=${OCTELEMETRY_YANG_DIR:-../shared/yang}
cfg=$(mktemp /tmp/oc-config-XXXXXX.xml)
sizes=$(mktemp -d /tmp/oc-sizes-XXXXXX)
trap 'rm -rf "$cfg" "$sizes"' EXIT
# shellcheck disable=SC2086 # word splitting of the options is meant
tools/gen-oc-config --seed 1 --format xml --compact ${OCTDEV_GEN_OPTS:-} -o "$cfg"
echo "configuration: $(stat -c %s "$cfg") bytes of NETCONF XML"
for i in 1 2 3; do
  /usr/bin/time -f "yanglint -t edit: %e s, %M KiB peak" yanglint -p "$yang/openconfig" -p "$yang/ietf" -p yang -t edit -f xml \
    "$yang/ietf/ietf-netconf@2011-06-01.yang" "$yang/openconfig/openconfig-telemetry.yang" \
    yang/octelemetry-openconfig-telemetry-deviations.yang "$cfg" >/dev/null
done
build-bench/device/bench_device --config "$cfg" "$@"

# The datastore's sizes: the 16 MB default of the generator, a quarter and a sixteenth of it.
tools/gen-oc-config --seed 1 --format xml --compact -o "$sizes/oc-16.xml"
tools/gen-oc-config --seed 1 --format xml --compact --sensor-groups 2000 --destination-groups 500 \
  --subscriptions 1000 -o "$sizes/oc-4.xml"
tools/gen-oc-config --seed 1 --format xml --compact --sensor-groups 500 --destination-groups 125 \
  --subscriptions 250 -o "$sizes/oc-1.xml"
build-bench/device/bench_datastore --configs "$sizes" --edits "${OCTDEV_BENCH_EDITS:-1000}" \
  --benchmark_out="$sizes/results.json" --benchmark_out_format=json "$@" 2>/dev/null
/usr/bin/python3 - "$sizes/results.json" <<'PY'
import json, sys
rows = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("run_type") == "iteration" or b.get("aggregate_name") == "median"}
def c(name, key, fmt="{:.2f}"):
    b = rows.get(name)
    return fmt.format(b[key]) if b and key in b else "-"
print("\n| Datastore | 0 | 1 MB | 4 MB | 16 MB |\n|---|---:|---:|---:|---:|")
for label, bench in (("merge of one sensor group, p50 / p99 ms", "Merge"),
                     ("delete of one sensor path, p50 / p99 ms", "DeletePath"),
                     ("get-config filtered to one sensor group, p50 / p99 ms", "GetGroup")):
    print(f"| {label} | " + " | ".join(f"{c(f'{bench}/{n}', 'p50_ms')} / {c(f'{bench}/{n}', 'p99_ms')}"
                                       for n in (0, 1, 4, 16)) + " |")
load = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b["name"].startswith("Load/16")
        and b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"]
print("\n| What | Figure |\n|---|---|")
print(f"| 16 sessions x 50 merges at 4 MB | {c('Parallel/4', 'edits_per_s', '{:.0f}')} edits/s, "
      f"p50 {c('Parallel/4', 'p50_ms')} ms, p99 {c('Parallel/4', 'p99_ms')} ms |")
print(f"| a merge behind 8 sessions looping whole get-configs at 4 MB (median of 3): slowest merge / slowest "
      f"read among them / a read alone | {c('BehindReaders/4', 'edit_max_ms', '{:.0f}')} / "
      f"{c('BehindReaders/4', 'read_max_ms', '{:.0f}')} / {c('BehindReaders/4', 'read_alone_ms', '{:.0f}')} ms |")
if load:
    print(f"| load of 16 MB into an empty device (median of 3) | {load[0]['real_time'] / 1000:.2f} s |")
print(f"| restart: snapshot {c('Restart/16', 'snapshot_MB', '{:.1f}')} MB + journal "
      f"{c('Restart/16', 'journal_MB', '{:.1f}')} MB, to the first hello | {c('Restart/16', 'real_time', '{:.0f}')} ms "
      f"(parsing the snapshot alone: {c('ParseSnapshot/16', 'real_time', '{:.0f}')} ms) |")
for arg, load in (("0", "OpenConfig, one edit"), ("1", "native, one edit"), ("2", "native, three edits")):
    m = f"Memory/16/{arg}"
    print(f"| memory at 16 MB after a load ({load}): RSS after it / peak through 50 merges, 50 deletes, "
          f"4 full get-configs | {c(m, 'rss_after_load_MiB', '{:.0f}')} / {c(m, 'run_peak_MiB', '{:.0f}')} MiB "
          f"({c(m, 'peak_ratio')}x) |")
print(f"| whole native / OpenConfig get-config at 16 MB, p50 | {c('Whole/0', 'p50_ms', '{:.1f}')} ms / "
      f"{c('Whole/1', 'p50_ms', '{:.0f}')} ms |")
print(f"| 16 whole native get-configs at once: wall, peak RSS over RSS before | "
      f"{c('WholeParallel/16', 'real_time', '{:.0f}')} ms, {c('WholeParallel/16', 'peak_ratio')}x |")
print("\n| Edit of a sensor group at 16 MB, p50 / p99 ms | first | middle | last |\n|---|---:|---:|---:|")
for op, label in (("0", "merge (a new path)"), ("1", "replace"), ("2", "delete")):
    print(f"| {label} | " + " | ".join(f"{c(f'Place/{op}/{w}', 'p50_ms')} / {c(f'Place/{op}/{w}', 'p99_ms')}"
                                       for w in ("0", "1", "2")) + " |")
PY

# The whole native read beside netconfd on the same native data (scripts/bench-netconfd.py).
OCTELEMETRY_YANG_DIR="$yang" /usr/bin/python3 scripts/bench-netconfd.py build-bench/device/octelemetry-device "$sizes/oc-16.xml"
