#!/usr/bin/env bash
# Rewrites the expected outputs of the bundled examples (examples/expected/) from what the
# translator prints now. Run it on purpose after a change of behaviour, and review the diff.
#   scripts/update-examples.sh [TOOL]   (default: build/tools/octelemetry-map)
set -eu
cd "$(dirname "$0")/.."
tool=${1:-build/tools/octelemetry-map}
mkdir -p examples/expected
grep -v '^#' examples/examples.list | while read -r name opts; do
  [ -n "$name" ] || continue
  for enc in json xml; do
    # shellcheck disable=SC2086
    "$tool" $opts "examples/$name.$enc" >"examples/expected/$name.$enc" || echo "$name.$enc: exit status $?" >&2
  done
done
git status --short examples/expected
