#!/usr/bin/env bash
# Runs the translator on every bundled example and compares its report (from the
# status line on) with the expected one; then checks that broken request files
# are refused with a message and exit status 2.
set -u
tool=$1 examples=$2 here=$3
fail=0
for req in "$examples"/*.req; do
  name=$(basename "$req" .req)
  got=$("$tool" "$req")
  rc=$?
  if [ $rc -ne 0 ]; then echo "$name: exit status $rc"; fail=1; fi
  report=$(printf '%s\n' "$got" | sed -n '/^status:/,$p')
  if [ ! -f "$here/$name.out" ]; then echo "$name: no expected report $name.out"; fail=1; continue; fi
  if [ "$report" != "$(cat "$here/$name.out")" ]; then
    echo "$name: report differs (< expected, > got):"
    diff <(cat "$here/$name.out") <(printf '%s\n' "$report")
    fail=1
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'request openconfig type=1\ntelemetry-system\n   sensor-groups\n' >"$tmp/indent.req"
printf 'telemetry-system\n' >"$tmp/header.req"
printf 'request openconfig root=no_such_root\ntelemetry-system\n' >"$tmp/root.req"
# Names the library handle reaches that are not roots: refused before anything is called.
printf 'request openconfig root=free\ntelemetry-system\n' >"$tmp/free.req"
printf 'request native-cfg root=abort\ntelemetry-model-driven\n' >"$tmp/abort.req"
printf 'request openconfig root=ymap_ox_octelemetry_openconfigtelemetry_cont_lvla_telemetrysystem_sensorgroups\ntelemetry-system\n' >"$tmp/inner.req"
printf 'request openconfig\ntelemetry-system count=9\n  sensor-groups\n' >"$tmp/count.req"
printf 'request openconfig\ntelemetry-system = "\\xg0"\n' >"$tmp/escape.req"
for f in indent header missing root free abort inner count escape; do
  out=$("$tool" "$tmp/$f.req" 2>&1)
  rc=$?
  if [ $rc -ne 2 ] || [ -z "$out" ]; then echo "$f.req: exit status $rc, output '$out'"; fail=1; fi
done
exit $fail
