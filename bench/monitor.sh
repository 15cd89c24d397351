#!/usr/bin/env bash
# Resident cost of plSched against an empty tray program built the same way: private memory and
# CPU over an idle window, several runs, medians and the memory ratio.
#   RUNS=3 IDLE_SECONDS=60 TICK_MS=20000 bench/monitor.sh
# plSched runs with a reminder icon up and its routine check every TICK_MS (each tick runs the whole
# battery check), so the window holds IDLE_SECONDS*1000/TICK_MS ticks; "busy seconds" counts the
# one-second samples with any CPU time (GetProcessTimes, in steps of the system tick).
# Environment as for scripts/test.sh: PELLORBATT_BUILD, PELLORBATT_PREFIX.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
runs="${RUNS:-3}"
"$top/scripts/build.sh" monitor_bench >/dev/null
source "$top/scripts/wine-session.sh"

results=$(mktemp)
for i in $(seq 1 "$runs"); do
  out=$("$WINE" "$build/bin/monitor_bench.exe" idle "${IDLE_SECONDS:-60}" "${TICK_MS:-20000}" | tr -d '\r' || true)
  echo "$out" | sed "s/^/run $i: /"
  echo "$out" >>"$results"
done
echo
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
ticks = []
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 7 and f[1] == "private_kb":
        rows.setdefault(f[0], []).append((float(f[2]), float(f[4]), int(f[6])))
    elif len(f) == 2 and f[0] == "ticks":
        ticks.append(int(f[1]))
def med(name, k):
    return statistics.median(r[k] for r in rows.get(name, [(0, 0, 0)]))
for name in ("plSched", "empty_tray"):
    runs = rows.get(name, [])
    print(f"{name}: private memory median {med(name, 0):.0f} KiB, CPU median {med(name, 1):.1f} ms, "
          f"busy seconds median {med(name, 2):.0f} over {len(runs)} runs "
          f"(runs: {'; '.join(f'{m:.0f} KiB {c:.1f} ms {b} s' for m, c, b in runs)})")
if rows.get("empty_tray") and med("empty_tray", 0) > 0:
    print(f"memory ratio plSched / empty_tray: {med('plSched', 0) / med('empty_tray', 0):.2f} (goal <= 1.5)")
if ticks:
    print(f"routine-check ticks per window: {ticks[0]}; plSched busy seconds should not exceed them")
PY
rm -f "$results"
