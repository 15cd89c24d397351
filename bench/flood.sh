#!/usr/bin/env bash
# Floods of misbehaving pipe clients against a running refresh, several runs of each kind: the
# medians of the engine's peak threads, handles and private memory and of the delay of a
# well-behaved state poll and of a push, with the ratio of the largest to the smallest run.
#   RUNS=3 SECONDS_PER_RUN=10 KINDS="garbage stuck churn" bench/flood.sh
# Environment as for scripts/test.sh: PELLORBATT_BUILD, PELLORBATT_PREFIX.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
runs="${RUNS:-3}"
"$top/scripts/build.sh" pipe_flood_bench plRefresh plSim >/dev/null
source "$top/scripts/wine-session.sh"

summary() {  # name unit values...
  local name=$1 unit=$2; shift 2
  python3 - "$name" "$unit" "$@" <<'PY'
import statistics, sys
name, unit, values = sys.argv[1], sys.argv[2], [float(v) for v in sys.argv[3:] if v]
if not values:
    print(f"{name}: no runs")
    sys.exit(0)
spread = f"{max(values) / min(values):.2f}" if min(values) > 0 else "n/a"
print(f"{name}: median {statistics.median(values):.1f} {unit} over {len(values)} runs "
      f"(runs: {', '.join(f'{v:.1f}' for v in values)}; largest/smallest {spread})")
PY
}

# Wine answers neither GetProcessHandleCount nor GetProcessMemoryInfo for another process: the
# engine's memory (VmRSS) and open descriptors (its pipe instances and other handles in use) are
# read from its Linux process, every 50 ms, by this sampler; it prints the peaks when $1 vanishes.
sample_engine() {
  local flag=$1 rss=0 fds=0 pid r f
  while [ -e "$flag" ]; do
    for pid in $(pgrep -f 'plRefresh.exe' || true); do
      { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
      r=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
      f=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
      [ "${r:-0}" -gt "$rss" ] && rss=$r
      [ "$f" -gt "$fds" ] && fds=$f
    done
    sleep 0.05
  done
  echo "$rss $fds"
}

for kind in ${KINDS:-garbage stuck churn}; do
  delay=(); worst=(); push=(); threads=(); handles=(); memory=()
  for i in $(seq 1 "$runs"); do
    flag=$(mktemp)
    peaks=$(mktemp)
    sample_engine "$flag" >"$peaks" &
    sampler=$!
    out=$("$WINE" "$build/bin/pipe_flood_bench.exe" "$kind" "${SECONDS_PER_RUN:-10}" | tr -d '\r' || true)
    rm -f "$flag"
    wait "$sampler" || true
    read -r rss fds <"$peaks" || true
    rm -f "$peaks"
    { echo "$out" | grep -v '^delay\|^worst\|^push\|^threads' || true; } | sed "s/^/$kind run $i: /"
    echo "$kind run $i: engine's peak resident memory ${rss:-0} kB, peak open descriptors ${fds:-0}"
    delay+=("$(echo "$out" | awk '/^delay/ { print $2 }')")
    worst+=("$(echo "$out" | awk '/^worst/ { print $2 }')")
    push+=("$(echo "$out" | awk '/^push/ { print $2 }')")
    threads+=("$(echo "$out" | awk '/^threads/ { print $2 }')")
    handles+=("${fds:-}")
    memory+=("$(awk -v k="${rss:-0}" 'BEGIN { printf "%.1f", k / 1024 }')")
  done
  echo
  summary "$kind: state poll during the flood" "ms" "${delay[@]}"
  summary "$kind: slowest state poll of a run" "ms" "${worst[@]}"
  summary "$kind: level step -> push to a reading window" "ms" "${push[@]}"
  summary "$kind: engine's peak threads" "" "${threads[@]}"
  summary "$kind: engine's peak open descriptors" "" "${handles[@]}"
  summary "$kind: engine's peak resident memory" "MB" "${memory[@]}"
  echo
done
