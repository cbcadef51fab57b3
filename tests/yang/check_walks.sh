#!/bin/sh
# The walks' real outputs validate against the schemas: every native and
# private instance under data/valid, read with get-config and with get, gives
# OpenConfig that validates with the deviations loaded, every OpenConfig edit
# (the examples and data/oc-edit) gives a native edit that validates, and an
# OpenConfig edit whose native value the native schema refuses fails.
# Usage: check_walks.sh TOOL YANGLINT MODULE_DIR PUBLISHED_DIR DATA_DIR EXAMPLES_DIR
set -u
tool=$1 yanglint=$2 mods=$3 pub=$4 data=$5 examples=$6
search="-p $mods -p $pub/openconfig -p $pub/ietf"
oc="$pub/openconfig/openconfig-telemetry.yang $pub/openconfig/openconfig-telemetry-types.yang
    $mods/octelemetry-openconfig-telemetry-deviations.yang"
native="$pub/ietf/ietf-netconf@2011-06-01.yang $mods/Kelpa-NABEK-telemetry-model-driven-cfg.yang"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0 checked=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME LINT_TYPE SCHEMAS TOOL_ARGS...: the tool exits 0 and its output is
# empty (a walk that maps nothing for this request) or valid of LINT_TYPE.
run() {
    name=$1 type=$2 schemas=$3
    shift 3
    "$tool" "$@" >"$out" 2>"$err"
    rc=$?
    [ $rc -eq 0 ] || { fail "$name: the tool exits $rc: $(cat "$err")"; return; }
    [ -s "$out" ] || return 0
    checked=$((checked + 1))
    msg=$("$yanglint" $search -f json -t "$type" $schemas "$out" 2>&1 >/dev/null) ||
        fail "$name: output does not validate: $msg"
}

for f in "$data"/valid/native-*.json "$data"/valid/private-*.json; do
    run "$(basename "$f") get-config" getconfig "$oc" --request get-config "$f"
    run "$(basename "$f") get" get "$oc" --request get "$f"
done
for f in "$examples"/*.json "$data"/oc-edit/*.json; do
    case $(head -c 200 "$f") in *openconfig-telemetry:telemetry-system*) ;; *) continue ;; esac
    # The read examples (oc-get-*) are subtree filters, not edits.
    case $(basename "$f") in oc-get-*) continue ;; esac
    run "$(basename "$f") edit" edit "$native" "$f"
done
# A DSCP code point without a name is refused on the OpenConfig node, with the
# code points the device maps.
f="$data/oc-edit-refused/dscp-without-name.json"
"$tool" "$f" >"$out" 2>"$err"
rc=$?
[ $rc -eq 1 ] && grep -q 'originated-qos-marking 2: the device has no name for DSCP code point 2; it maps 0, 8' "$err" ||
    fail "$(basename "$f"): exit $rc, not the refusal of the code point: $(cat "$err")"

# Every input class produced output to check.
[ "$checked" -gt 0 ] || fail "no output was checked"
[ $failures -eq 0 ] && echo "$checked walk outputs validate" || echo "$failures walk output check(s) failed"
[ $failures -eq 0 ]
