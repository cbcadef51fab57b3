#!/usr/bin/env bash
# The translator on bad usage, bad input, refused translations and failed output checks: each
# case must end with its exit status (2 bad input, 1 failed translation or check) and a message
# that names what is wrong; the good edge cases (BOM, long strings) must translate.
set -u
tool=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
oc='"openconfig-telemetry:telemetry-system"'
# case NAME STATUS EXPECTED-TEXT INPUT-TEXT [OPTIONS...]: the input is written to NAME (its
# extension picks the encoding); the text must appear in standard output or error.
case_() {
  local name=$1 want=$2 text=$3 input=$4
  shift 4
  printf '%s' "$input" >"$tmp/$name"
  local out rc
  out=$(timeout 60 "$tool" "$@" "$tmp/$name" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ]; then echo "$name: exit status $rc, want $want: $out" | head -c 2000; echo; fail=1; return; fi
  if ! grep -qF -- "$text" <<<"$out"; then echo "$name: no '$text' in: $out" | head -c 2000; echo; fail=1; fi
}
sg() { printf '{%s: {"sensor-groups": {"sensor-group": [%s]}}}' "$oc" "$1"; }
dest() { printf '{%s: {"destination-groups": {"destination-group": [{"group-id": "D", "destinations": {"destination": [{"destination-address": "%s", "destination-port": %s}]}}]}}}' "$oc" "$1" "$2"; }
interval() { printf '{%s: {"subscriptions": {"persistent-subscriptions": {"persistent-subscription": [{"name": "S", "sensor-profiles": {"sensor-profile": [{"sensor-group": "G", "config": {"sample-interval": %s}}]}}]}}}}' "$oc" "$1"; }

# Bad input: exit 2 before the library runs.
case_ empty.json 2 "empty input" ""
case_ blank.xml 2 "empty input" $'  \n'
case_ malformed.json 2 "line 1" "{$oc: {]}"
case_ truncated.json 2 "expected" "{$oc: {\"sensor-groups\": {"
case_ truncated.xml 2 "line" '<telemetry-system xmlns="http://openconfig.net/yang/telemetry"><sensor-groups>'
case_ unknown-module.json 2 'unknown module "no-such"' '{"no-such:telemetry-system": {}}'
case_ unknown-node.xml 2 'unknown node "sensor-groupz"' '<telemetry-system xmlns="http://openconfig.net/yang/telemetry"><sensor-groupz/></telemetry-system>'
case_ port-range.json 2 '70000' "$(dest 192.0.2.1 70000)"
case_ bad-address.json 2 'destination-address' "$(dest not-an-address 1)"
case_ interval-word.json 2 '"fast"' "$(interval '"fast"')"
case_ no-key.json 2 'without its key sensor-group-id' "$(sg '{"config": {"sensor-group-id": "G"}}')"
case_ two-errors.json 2 '2 errors' "$(sg '{"sensor-group-id": "G", "bogus": 1, "config": {"bogus2": 2}}')"
case_ unknown-metadata.json 2 'metadata "bar"' "{$oc: {\"@\": {\"foo:bar\": \"x\"}, \"sensor-groups\": {}}}"
# OpenConfig modules define no annotation (libyang's lookup among their extensions once crashed).
case_ oc-metadata.json 2 'Annotation definition for attribute "openconfig-telemetry:x"' "$(sg '{"@": {"openconfig-telemetry:x": "1"}, "sensor-group-id": "G1"}')"
case_ oc-metadata.xml 2 'Annotation definition for attribute "openconfig-telemetry:x"' '<telemetry-system xmlns="http://openconfig.net/yang/telemetry" xmlns:t="http://openconfig.net/yang/telemetry"><sensor-groups><sensor-group t:x="1"><sensor-group-id>G1</sensor-group-id></sensor-group></sensor-groups></telemetry-system>'
case_ empty-namespace.xml 2 'belong to no module' '<moo xmlns=""/><moo xmlns=""/>'
case_ empty-prefixed-namespace.xml 2 'belong to no module' '<telemetry-system xmlns="http://openconfig.net/yang/telemetry"><p:a xmlns:p=""/><p:a xmlns:p=""/></telemetry-system>'
case_ nul-key.json 2 'u0000' "$(sg '{"sensor-group-id": "a\u0000b"}')"
case_ trailing.json 2 'after the end' "{$oc: {}} {}"
case_ not-a-root.json 2 'unknown node "filter"' '{"ietf-netconf:filter": {}}'
case_ not-json.txt 2 'neither JSON, XML nor a request file' 'hello'
case_ deep.json 2 'nestings' "{$oc: $(printf '{"a":%.0s' $(seq 3000))1$(printf '}%.0s' $(seq 3000))}"
mkdir "$tmp/dir.json"
out=$("$tool" "$tmp/dir.json" 2>&1); rc=$?
[ $rc -eq 2 ] && grep -q "is a directory" <<<"$out" || { echo "directory: exit status $rc: $out"; fail=1; }
# Accepted: a UTF-8 byte order mark, a megabyte-long sensor path.
case_ bom.json 0 'sensor-group-identifier' $'\xef\xbb\xbf'"$(sg '{"sensor-group-id": "G"}')"
case_ long.json 0 'telemetry-sensor-path' "$(sg "{\"sensor-group-id\": \"G\", \"sensor-paths\": {\"sensor-path\": [{\"path\": \"$(head -c 1048576 /dev/zero | tr '\0' p)\"}]}}")"
# Refused by the library: exit 1 with an rpc-error.
case_ unsupported.json 1 '"error-tag": "operation-not-supported"' \
  "$(sg '{"sensor-group-id": "G", "sensor-paths": {"sensor-path": [{"path": "P", "config": {"path": "P", "exclude-filter": "x"}}]}}')" --no-deviations
case_ unsupported-path.xml 1 "<error-path>/openconfig-telemetry:telemetry-system/sensor-groups/sensor-group[sensor-group-id='G']/sensor-paths/sensor-path[path='P']/config/exclude-filter</error-path>" \
  '<telemetry-system xmlns="http://openconfig.net/yang/telemetry"><sensor-groups><sensor-group><sensor-group-id>G</sensor-group-id><sensor-paths><sensor-path><path>P</path><config><path>P</path><exclude-filter>x</exclude-filter></config></sensor-path></sensor-paths></sensor-group></sensor-groups></telemetry-system>' --no-deviations
case_ key-delete.json 1 '"error-tag": "bad-element"' "$(sg '{"sensor-group-id": "G", "@sensor-group-id": {"ietf-netconf:operation": "delete"}}')"
case_ list-key.req 1 '"error-tag": "missing-element"' \
  $'request openconfig type=1\ntelemetry-system\n  sensor-groups\n    sensor-group\n      config\n        sensor-group-id = "G"\n' --output-format json
case_ deviated.json 2 'exclude-filter' \
  "$(sg '{"sensor-group-id": "G", "sensor-paths": {"sensor-path": [{"path": "P", "config": {"path": "P", "exclude-filter": "x"}}]}}')"
# Output checks: exit 1 naming the node and the rule.
case_ empty-key.json 1 'Unsatisfied length' "$(sg '{"sensor-group-id": "", "config": {"sensor-group-id": ""}}')"
# A key holding both quote kinds cannot be quoted in a keyed path: native input with one is bad
# input, and an OpenConfig one fails the native output's check.
case_ native-both-quotes.json 2 'Unsatisfied pattern' \
  '{"Kelpa-NABEK-telemetry-model-driven-cfg:telemetry-model-driven": {"sensor-groups": {"sensor-group": [{"sensor-group-identifier": "G'"'"'\"1"}]}}}'
case_ oc-both-quotes.json 1 'Unsatisfied pattern' "$(sg '{"sensor-group-id": "G'"'"'\"1", "config": {"sensor-group-id": "G'"'"'\"1"}}')"
case_ dscp.req 1 'persistent-subscription[name='"'"'S'"'"']/config/originated-qos-marking' \
  $'request native-cfg type=10\ntelemetry-model-driven\n  subscriptions\n    subscription\n      subscription-identifier = "S" [key]\n      source-qos-marking = "af99"\n' --output-format xml
# A read that names a persistent subscription by its key alone: its whole-entry walk leaves an
# error tag behind whose result the walk ignores; the translation succeeds and shows no error.
printf '{%s: {"subscriptions": {"persistent-subscriptions": {"persistent-subscription": [{"name": "S1"}]}}}}' "$oc" >"$tmp/left-over.json"
out=$("$tool" --request get "$tmp/left-over.json" 2>&1); rc=$?
if [ $rc -ne 0 ] || ! grep -q '"subscription-identifier": "S1"' <<<"$out" || grep -qi 'error' <<<"$out"; then
  echo "left-over: exit status $rc: $out"; fail=1
fi
printf 'request openconfig type=10\ntelemetry-system\n  subscriptions\n    persistent-subscriptions\n      persistent-subscription\n        name = "S1"\n' >"$tmp/left-over.req"
grep -q '^error-tag: persistent-subscription (left over, not an error)$' <("$tool" "$tmp/left-over.req") ||
  { echo "left-over.req: the left-over tag is not marked"; fail=1; }
# A walk that maps nothing for the request prints empty data: {} in JSON.
out=$("$tool" --request edit "$(dirname "$0")/../../examples/native-oper.json" 2>&1); rc=$?
[ $rc -eq 0 ] && [ "$out" = "{}" ] || { echo "empty output: exit status $rc: '$out'"; fail=1; }
# Diagnostics on standard error beside the translation.
case_ trace.json 0 'Start' "$(sg '{"sensor-group-id": "G"}')" --trace
case_ records.json 0 'record: ' "$(sg '{"sensor-group-id": "G"}')" --records
case_ journal.json 0 'yfw_map_datatree_add_path_flagged' "$(sg '{"sensor-group-id": "G"}')" --journal
case_ timing.json 0 'timing: parse input' "$(sg '{"sensor-group-id": "G"}')" --timing
# Usage.
case_ usage.json 2 "unknown option" "{$oc: {}}" --frobnicate
case_ option.json 2 "known offset" "{$oc: {}}" --option 7=1
case_ request.json 2 "unknown request type" "{$oc: {}}" --request put
# An edit inside NETCONF's <config> element.
case_ config-wrapped.xml 0 '<sensor-group-identifier>G</sensor-group-identifier>' \
  '<config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><telemetry-system xmlns="http://openconfig.net/yang/telemetry"><sensor-groups><sensor-group><sensor-group-id>G</sensor-group-id></sensor-group></sensor-groups></telemetry-system></config>'
# Standard input, and an encoding given that the input does not have.
out=$(sg '{"sensor-group-id": "G"}' | "$tool" --output-format xml - 2>&1); rc=$?
[ $rc -eq 0 ] && grep -q '<sensor-group-identifier>G</sensor-group-identifier>' <<<"$out" || { echo "stdin: exit status $rc: $out"; fail=1; }
case_ given-format.json 2 'line 1' "$(sg '{"sensor-group-id": "G"}')" --input-format xml
"$tool" --version | grep -q '^octelemetry-map ' || { echo "--version"; fail=1; }
# Options as getopt_long reads them: --opt=value, -- before a file that starts with a dash, -o.
sg '{"sensor-group-id": "G"}' >"$tmp/good.json"
cp "$tmp/good.json" "$tmp/-dash.json"
printf '{%s: {"bogus": 1}}' "$oc" >"$tmp/bad.json"
sg '{"sensor-group-id": "G", "config": {"sensor-group-id": "H"}}' >"$tmp/refused.json"
out=$(cd "$tmp" && "$tool" --output-format=xml -- -dash.json 2>&1); rc=$?
[ $rc -eq 0 ] && grep -q '<sensor-group-identifier>G</sensor-group-identifier>' <<<"$out" || { echo "--opt=value and --: exit status $rc: $out"; fail=1; }
out=$("$tool" -o "$tmp/out.json" "$tmp/good.json" 2>&1); rc=$?
[ $rc -eq 0 ] && [ -z "$out" ] && grep -q '"sensor-group-identifier": "G"' "$tmp/out.json" || { echo "-o: exit status $rc: $out"; fail=1; }
# Several inputs: each translated in order, the highest status is the exit status.
multi() { # WANT-STATUS WANT-OUTPUTS FILES...
  local want=$1 outputs=$2; shift 2
  local out rc; out=$("$tool" "$@" 2>/dev/null); rc=$?
  local n; n=$(grep -c '"sensor-group-identifier": "G"' <<<"$out")
  [ $rc -eq "$want" ] && [ "$n" -eq "$outputs" ] || { echo "inputs $*: exit status $rc (want $want), $n outputs (want $outputs)"; fail=1; }
}
multi 0 2 "$tmp/good.json" "$tmp/good.json"
multi 1 2 "$tmp/good.json" "$tmp/refused.json" "$tmp/good.json"
multi 2 1 "$tmp/bad.json" "$tmp/refused.json" "$tmp/good.json"
multi 2 1 "$tmp/good.json" "$tmp/no-such-file.json"
# The checks on the user's node leave legal input alone: a filter may name an entry twice,
# a known code point passes, a delete of the marking need not name a code point with a name.
case_ filter-twice.json 0 'sensor-group-identifier' "$(sg '{"sensor-group-id": "G"}, {"sensor-group-id": "G"}')" --request get-config
qos() { printf '{%s: {"subscriptions": {"persistent-subscriptions": {"persistent-subscription": [{"name": "S", "config": {"name": "S", %s}}]}}}}' "$oc" "$1"; }
case_ qos-known.json 0 '"source-qos-marking": "ef"' "$(qos '"originated-qos-marking": 46')"
case_ qos-deleted.json 0 'source-qos-marking' "$(qos '"originated-qos-marking": 7, "@originated-qos-marking": {"ietf-netconf:operation": "delete"}')"
# A saved get-config reply as input: its <data> wrapper is taken off like <config>.
case_ data-wrapped.xml 0 '<sensor-group-identifier>G</sensor-group-identifier>' \
  '<data xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><telemetry-system xmlns="http://openconfig.net/yang/telemetry"><sensor-groups><sensor-group><sensor-group-id>G</sensor-group-id></sensor-group></sensor-groups></telemetry-system></data>'
# Output that cannot be written is an error with its cause: a full device, a missing folder.
out=$("$tool" "$tmp/good.json" 2>&1 >/dev/full); rc=$?
[ $rc -eq 1 ] && grep -q 'No space left on device' <<<"$out" || { echo "/dev/full: exit status $rc: $out"; fail=1; }
out=$("$tool" -o /dev/full "$tmp/good.json" 2>&1); rc=$?
[ $rc -eq 1 ] && grep -q 'cannot write the output to /dev/full' <<<"$out" || { echo "-o /dev/full: exit status $rc: $out"; fail=1; }
out=$("$tool" -o "$tmp/no/such/dir/out" "$tmp/good.json" 2>&1); rc=$?
[ $rc -eq 1 ] && grep -q 'No such file or directory' <<<"$out" || { echo "-o missing folder: exit status $rc: $out"; fail=1; }
# Usage errors of getopt_long: exit 2 with the option named.
out=$("$tool" "$tmp/good.json" --request 2>&1); rc=$?
[ $rc -eq 2 ] && grep -q -- '--request needs a value' <<<"$out" || { echo "--request: exit status $rc: $out"; fail=1; }
out=$("$tool" "$tmp/good.json" -o 2>&1); rc=$?
[ $rc -eq 2 ] && grep -q -- '-o needs a value' <<<"$out" || { echo "-o: exit status $rc: $out"; fail=1; }
case_ error-format.json 2 "unknown error format 'yaml'" "{$oc: {}}" --error-format=yaml
out=$("$tool" - - </dev/null 2>&1); rc=$?
[ $rc -eq 2 ] && grep -q 'only once' <<<"$out" || { echo "- -: exit status $rc: $out"; fail=1; }
"$tool" -h | grep -q -- '-o, --output FILE' || { echo "-h"; fail=1; }
"$tool" --help | grep -q -- '--default-operation' || { echo "--help"; fail=1; }
exit $fail
