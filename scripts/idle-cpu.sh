#!/usr/bin/env bash
# The CPU time an idle device spends over a span: started with N simulated interfaces (and
# gNMI), left alone for a moment to settle, then its user and system time from /proc over
# SECONDS. Prints the ticks (1/CLK_TCK s) used and the share of one core.
#   scripts/idle-cpu.sh [interfaces (10000)] [seconds (10)] [more device options...]
# Environment: DEVICE (default build/device/octelemetry-device).
set -eu
cd "$(dirname "$0")/.."
n=${1:-10000}
secs=${2:-10}
shift 2 || shift $# || true
device=${DEVICE:-build/device/octelemetry-device}
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$device" --state-dir "$dir" --unix "$dir/netconf.sock" --gnmi "127.0.0.1:$port" --interfaces "$n" "$@" \
  >"$dir/log" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q "listening on" "$dir/log" && break; sleep 0.1; done
grep -q "listening on" "$dir/log" || { cat "$dir/log"; exit 1; }
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
a=$(ticks)
sleep "$secs"
b=$(ticks)
hz=$(getconf CLK_TCK)
echo "idle device, $n interfaces, ${secs} s: $((b - a)) ticks of 1/$hz s ($(awk -v t=$((b - a)) -v hz="$hz" -v s="$secs" 'BEGIN{printf "%.3f", 100 * t / hz / s}') % of one core)"
