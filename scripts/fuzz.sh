#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, coverage + ASan + UBSan) and runs each of
# them for a bounded time (several at once), from the checked-in seed corpus with the
# models' dictionary. Fails when a target finds anything (crash, broken
# property, leak, timeout, out-of-memory); the input is left in the artifact
# folder. Per target it prints the last status line (executions, cov: edges).
#   scripts/fuzz.sh [seconds-per-target] [extra libFuzzer options...]
# The dictionary is fuzz/<target>.dict where there is one, else fuzz/octelemetry.dict.
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_TARGETS (default: all
# targets that are built), FUZZ_PARALLEL (targets run at once, default 4), FUZZ_JOBS
# (build jobs).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
all=${FUZZ_TARGETS:-"openconfig native-cfg native-oper private-oper device yangedge session gnmi ifprofile sensor-path"}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYMAP_FUZZ=ON >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target fuzz_all
work="$build/fuzz-run"
# A fresh artifact folder per run: the last run's findings were reported by it.
rm -rf "$work/artifacts"
mkdir -p "$work/artifacts" "$work/logs"
targets=""
for t in $all; do
  # the device and YANG-edge targets exist only where their sources are part of the build
  [ -x "$build/fuzz/fuzz_${t//-/_}" ] && targets="$targets $t"
done
run() { # target, then the options
  local t=$1 dict=fuzz/octelemetry.dict
  shift
  [ -f "fuzz/$t.dict" ] && dict="fuzz/$t.dict"
  mkdir -p "$work/corpus/$t"
  "$build/fuzz/fuzz_${t//-/_}" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -dict="$dict" -artifact_prefix="$work/artifacts/$t-" "$@" \
    "$work/corpus/$t" "fuzz/corpus/$t" >"$work/logs/$t.log" 2>&1
}
# At most FUZZ_PARALLEL targets at once (default 4).
failed=0
group=()
finish_group() {
  local i=0
  for t in "${group[@]}"; do
    if ! wait "${pids[$i]}"; then failed=1; echo "fuzz $t: FAILED (see $work/logs/$t.log)"; fi
    echo "fuzz $t: $(grep -E '^#[0-9]+' "$work/logs/$t.log" | tail -1)"
    i=$((i + 1))
  done
  group=()
  pids=()
}
pids=()
for t in $targets; do
  run "$t" "$@" &
  pids+=($!)
  group+=("$t")
  [ ${#group[@]} -ge "${FUZZ_PARALLEL:-4}" ] && finish_group
done
[ ${#group[@]} -gt 0 ] && finish_group
if compgen -G "$work/artifacts/*" >/dev/null; then
  echo "fuzz: findings in $work/artifacts:"; ls "$work/artifacts"; failed=1
fi
exit $failed
