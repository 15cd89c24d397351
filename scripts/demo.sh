#!/usr/bin/env bash
# The main job: builds the programs, starts the simulated notebook, imports the demonstration
# settings the way a setup package would, runs one battery refresh with plRefresh and follows it
# as it happens (progress log and machine state), then shows what it left behind.
# Takes about two to three minutes. Environment:
#   PELLORBATT_BUILD=build-x    build folder (default build/)
#   PELLORBATT_PREFIX=/tmp/wp   Wine prefix to create or reuse (default .wine/ in this checkout)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
echo "== building"
"$top/scripts/build.sh" plRefresh plSim plDiag >/dev/null
bin="$build/bin"

export WINEPREFIX="${PELLORBATT_PREFIX:-$top/.wine}"
source "$top/scripts/wine-env.sh"
source "$top/scripts/display.sh"
"$top/scripts/wine-prefix.sh"
"$WINESERVER" -p 2>/dev/null || true  # keep Wine warm; an already running server is fine
export PELLORBATT_MACHINE=simulated

sim() { "$WINE" "$bin/plSim.exe" "$@"; }
sim_pid=""
engine_pid=""
cleanup() {
  [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null || true
  sim stop >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && wait "$sim_pid" 2>/dev/null || true
  [ -n "${PELLORBATT_XVFB_PID:-}" ] && kill "$PELLORBATT_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

echo "== starting the simulated notebook"
sim stop >/dev/null 2>&1 || true
"$WINE" "$bin/plSim.exe" serve >/dev/null 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 1 100); do sim status >/dev/null 2>&1 && break; sleep 0.1; done
# A battery in the 80 % charge mode at 70 %, with fast physics.
sim set percent=70 rate=4 chargeMode=80 >/dev/null

echo "== importing the demonstration settings (resources/refresh/demo-settings.reg)"
"$WINE" regedit /S "$("$WINE" winepath -w "$top/resources/refresh/demo-settings.reg" 2>/dev/null | tr -d '\r')"
"$WINE" reg delete 'HKCU\SOFTWARE\Pellor\PellorBatt' /v LastRefreshStatus /f >/dev/null 2>&1 || true

status_line() {
  sim status | python3 -c '
import json, sys
s = json.load(sys.stdin)
b = s["batteries"][0] if s["batteries"] else {}
plan = {p["guid"].lower(): p["name"] for p in s.get("plans", [])}.get(s.get("activePlan", "").lower(), s.get("activePlan", "?"))
state = {0: "refresh mode", 1: "CHGC only", 2: "discharge over", 3: "normal"}.get(b.get("psts"), "?")
print("machine: battery %3s%% %-11s firmware %-14s charge mode %-3s temp %.1f C | plan %s | keep-awake %s" % (
    b.get("percent", "-"), "charging" if b.get("charging") else ("discharging" if b.get("discharging") else "idle"),
    state, b.get("chargeMode", "-"), (b.get("temp", 2731) - 2731) / 10.0, plan, "on" if s.get("keepAwake") else "off"))
'
}

progress_log="$WINEPREFIX/drive_c/ProgramData/pellorbatt_progress.log"
echo "== before the refresh"
status_line
echo "== starting plRefresh /nomain"
"$WINE" "$bin/plRefresh.exe" /nomain >/dev/null 2>&1 </dev/null &
engine_pid=$!

shown=0
last_status=""
deadline=$((SECONDS + 360))
while kill -0 "$engine_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
  if [ -f "$progress_log" ]; then
    mapfile -t lines < <(iconv -f UTF-16 -t UTF-8 "$progress_log" 2>/dev/null | tr -d '\r')
    while [ "$shown" -lt "${#lines[@]}" ]; do
      echo "progress: ${lines[$shown]}"
      shown=$((shown + 1))
    done
  fi
  now=$(status_line 2>/dev/null || true)
  if [ -n "$now" ] && [ "$now" != "$last_status" ]; then echo "$now"; last_status=$now; fi
  sleep 1
done
if kill -0 "$engine_pid" 2>/dev/null; then
  echo "plRefresh did not finish in time; ending it"
  "$WINE" "$bin/plRefresh.exe" /end >/dev/null 2>&1 || true
fi
wait "$engine_pid" 2>/dev/null || true
engine_pid=""
mapfile -t lines < <(iconv -f UTF-16 -t UTF-8 "$progress_log" 2>/dev/null | tr -d '\r')
while [ "$shown" -lt "${#lines[@]}" ]; do echo "progress: ${lines[$shown]}"; shown=$((shown + 1)); done

echo "== result"
reg_value() { "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { print $3 }'; }
status=$(reg_value 'HKCU\SOFTWARE\Pellor\PellorBatt' LastRefreshStatus)
case "$status" in
  0x0) meaning="completed" ;; 0x3) meaning="battery invalid or removed" ;; 0x4) meaning="battery removed" ;;
  0x5) meaning="AC adapter removed" ;; 0x6) meaning="the machine slept" ;; 0x7) meaning="a step failed" ;;
  *) meaning="not recorded" ;;
esac
echo "recorded status:   ${status:-none} ($meaning)"
echo "last refresh date: $(reg_value 'HKLM\SOFTWARE\Pellor\PellorBatt\BatteryInfo\ABCD-20120315-1a2b' LastRefreshDate)"
echo "parked user plan:  $(reg_value 'HKLM\SOFTWARE\Pellor\PellorBatt\Refresh' UserPowerPlan || true)(empty: none left)"
status_line
if [ -f "$bin/plDiag.exe" ]; then
  echo "== the battery now"
  "$WINE" "$bin/plDiag.exe" 2>/dev/null | tr -d '\r' || true
fi

# --- The reservation and charge-mode dialogs (scripts/demo-dialogs.sh), as screenshots -----------
echo "== the reservation and charge-mode dialogs"
"$top/scripts/demo-dialogs.sh" || echo "the dialog screenshots could not be taken"
