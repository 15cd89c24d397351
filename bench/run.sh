#!/usr/bin/env bash
# Runs the engine benchmarks several times on the simulated notebook and prints the medians,
# with the ratio of the slowest to the fastest run as a measure of their spread.
#   RUNS=3 IDLE_SECONDS=61 LATENCY_COUNT=20 bench/run.sh
# The idle window spans one of the first cool-down's minute timer runs; CPU times come from
# GetProcessTimes, in steps of the system tick.
# Environment as for scripts/test.sh: PELLORBATT_BUILD, PELLORBATT_PREFIX.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
runs="${RUNS:-3}"
"$top/scripts/build.sh" engine_bench plRefresh plSim >/dev/null
source "$top/scripts/wine-session.sh"

summary() {  # name unit values...
  local name=$1 unit=$2; shift 2
  python3 - "$name" "$unit" "$@" <<'PY'
import statistics, sys
name, unit, values = sys.argv[1], sys.argv[2], [float(v) for v in sys.argv[3:]]
if not values:
    print(f"{name}: no runs")
    sys.exit(0)
spread = f"{max(values) / min(values):.2f}" if min(values) > 0 else "n/a (below the clock's resolution)"
print(f"{name}: median {statistics.median(values):.1f} {unit} over {len(values)} runs "
      f"(runs: {', '.join(f'{v:.1f}' for v in values)}; slowest/fastest {spread})")
PY
}

idle=()
bound=()
latency=()
for i in $(seq 1 "$runs"); do
  out=$("$WINE" "$build/bin/engine_bench.exe" idle "${IDLE_SECONDS:-61}" | tr -d '\r' || true)
  { echo "$out" | grep -v '^median\|^bound' || true; } | sed "s/^/idle run $i: /"
  idle+=("$(echo "$out" | awk '/^median/ { print $2 }')")
  bound+=("$(echo "$out" | awk '/^bound/ { print $2 }')")
  out=$("$WINE" "$build/bin/engine_bench.exe" latency "${LATENCY_COUNT:-20}" | tr -d '\r' || true)
  { echo "$out" | grep -v '^median\|^run ' || true; } | sed "s/^/latency run $i: /"
  latency+=("$(echo "$out" | awk '/^median/ { print $2 }')")
  echo "latency run $i: median ${latency[-1]} ms"
done
echo
summary "engine CPU per hour of refresh (first cool-down)" "ms" "${idle[@]}"
summary "  the same, at most (one clock step more per window)" "ms" "${bound[@]}"
summary "battery level change -> pipe-1 push" "ms" "${latency[@]}"
