#!/usr/bin/env bash
# Runs the translator on every bundled example in both encodings and compares the output with
# the expected one: examples/<name>.json gives expected/<name>.json, <name>.xml gives
# expected/<name>.xml, and each input translated into the other encoding gives the other file,
# so the JSON and XML forms of an example must mean the same. scripts/update-examples.sh
# rewrites the expected files.
set -u
tool=$1 examples=$2
fail=0
check() { # name, input, output encoding, options...
  local name=$1 in=$2 enc=$3
  shift 3
  local want="$examples/expected/$name.$enc" got rc
  got=$("$tool" "$@" --output-format "$enc" "$in")
  rc=$?
  if [ $rc -ne 0 ]; then echo "$(basename "$in") -> $enc: exit status $rc"; fail=1; return; fi
  if [ ! -f "$want" ]; then echo "$name: no expected output $want"; fail=1; return; fi
  if [ "$got" != "$(cat "$want")" ]; then
    echo "$(basename "$in") -> $enc: output differs (< expected, > got):"
    diff <(cat "$want") <(printf '%s\n' "$got")
    fail=1
  fi
}
count=0
while read -r name opts; do
  case $name in ''|'#'*) continue ;; esac
  for in_enc in json xml; do
    for out_enc in json xml; do
      # shellcheck disable=SC2086
      check "$name" "$examples/$name.$in_enc" "$out_enc" $opts
    done
  done
  count=$((count + 1))
done <"$examples/examples.list"
[ $count -ge 8 ] || { echo "only $count examples listed"; fail=1; }
exit $fail
