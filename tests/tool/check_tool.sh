#!/usr/bin/env bash
# Runs the translator on the bundled example and compares its report (from the
# status line on) with the expected one; then checks that broken request files
# are refused with a message and exit status 2.
set -u
tool=$1 examples=$2 here=$3
fail=0
got=$("$tool" "$examples/sensor-group-merge.req")
rc=$?
if [ $rc -ne 0 ]; then echo "example: exit status $rc"; fail=1; fi
report=$(printf '%s\n' "$got" | sed -n '/^status:/,$p')
if [ "$report" != "$(cat "$here/sensor-group-merge.out")" ]; then
  echo "example: report differs (< expected, > got):"
  diff <(cat "$here/sensor-group-merge.out") <(printf '%s\n' "$report")
  fail=1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'request openconfig type=1\ntelemetry-system\n   sensor-groups\n' >"$tmp/indent.req"
printf 'telemetry-system\n' >"$tmp/header.req"
for f in indent header missing; do
  out=$("$tool" "$tmp/$f.req" 2>&1)
  rc=$?
  if [ $rc -ne 2 ] || [ -z "$out" ]; then echo "$f.req: exit status $rc, output '$out'"; fail=1; fi
done
exit $fail
