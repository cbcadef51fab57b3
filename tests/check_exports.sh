#!/usr/bin/env bash
# Compares the library's defined dynamic symbols with the checked-in export lists.
# Each list line is "T name" (ordinary definition) or "W name" (weak definition).
set -eu
lib=$1; shift
want=$(grep -h -v -E '^\s*(#|$)' "$@" | awk '{print $1, $2}' | sort -u)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWV]$/ {t = ($2 == "T") ? "T" : "W"; print t, $3}' | sort -u)
if [ "$want" != "$have" ]; then
  echo "exported names differ from the export lists (< lists only, > library only):"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$have") || true
  exit 1
fi
echo "$(printf '%s\n' "$have" | wc -l) exported names match the export lists"
