#!/bin/sh
# The project's YANG modules: each compiles without a message, the native and
# OpenConfig instances under data/valid validate, and every instance listed in
# data/refusals.txt is refused with its message.
# Usage: check_yang.sh YANGLINT MODULE_DIR PUBLISHED_DIR DATA_DIR
set -u
yanglint=$1 mods=$2 pub=$3 data=$4
search="-p $mods -p $pub/openconfig -p $pub/ietf"
native="$mods/Kelpa-NABEK-telemetry-model-driven-cfg.yang $mods/Kelpa-NABEK-telemetry-model-driven-oper.yang
        $mods/Kelpa-NABEK-PRIVATE-oc-telemetry-oper.yang"
oc="$pub/openconfig/openconfig-telemetry.yang $pub/openconfig/openconfig-telemetry-types.yang"
dev="$mods/octelemetry-openconfig-telemetry-deviations.yang"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A data file's type is the last part of its name before .json.
type_of() { t=${1%.json}; echo "${t##*.}"; }

# Every module alone, then all together: exit 0 and not a line of output.
for m in "$mods"/*.yang "ALL"; do
    [ "$m" = ALL ] && set -- "$mods"/*.yang || set -- "$m"
    out=$("$yanglint" $search "$@" 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ -z "$out" ] || fail "compiling $* (exit $rc): $out"
done

for f in "$data"/valid/*.json; do
    out=$("$yanglint" $search -t "$(type_of "$f")" $native $oc $dev "$f" 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ -z "$out" ] || fail "$(basename "$f") does not validate (exit $rc): $out"
done

listed=0
while IFS='	' read -r file message how; do
    case $file in '#'* | '') continue ;; esac
    listed=$((listed + 1))
    f="$data/invalid/$file"
    [ -f "$f" ] || { fail "$file is missing"; continue; }
    t=$(type_of "$f")
    out=$("$yanglint" $search -t "$t" $native $oc $dev "$f" 2>&1)
    rc=$?
    if [ $rc -eq 0 ]; then
        fail "$file was accepted"
    else
        case $out in *"$message"*) ;; *) fail "$file refused for another reason: $out" ;; esac
    fi
    if [ "${how:-}" = deviation ]; then
        out=$("$yanglint" $search -t "$t" $native $oc "$f" 2>&1) ||
            fail "$file is refused even without the deviations: $out"
    fi
done < "$data/refusals.txt"
present=$(ls "$data"/invalid/*.json | wc -l)
[ "$listed" -eq "$present" ] || fail "$present files in invalid/, $listed listed in refusals.txt"

[ $failures -eq 0 ] && echo "all YANG checks passed" || echo "$failures YANG check(s) failed"
[ $failures -eq 0 ]
