#!/usr/bin/env bash
# A step of the main job (scripts/demo.sh): the reservation dialog as an administrator and as an
# ordinary user, and the charge-mode dialog for a battery in the 80 % mode and for one that needs a
# refresh, each opened from plMain's main dialog on a simulated notebook of its own and saved as a
# screenshot. Needs the Wine prefix and display of the caller (WINEPREFIX, DISPLAY) and the built
# programs. Environment:
#   PELLORBATT_BUILD=build-x        build folder (default build/)
#   PELLORBATT_SHOTS=dir            where the pictures go (default docs/screenshots/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
bin="$build/bin"
shots="${PELLORBATT_SHOTS:-$top/docs/screenshots}"
"$top/scripts/build.sh" plMain plMainXP plRefresh plSim plUi >/dev/null
source "$top/scripts/wine-env.sh"
source "$top/scripts/display.sh"
export PELLORBATT_MACHINE=simulated PELLORBATT_SIM_NAME=pellorbatt_demo_dialogs

sim() { "$WINE" "$bin/plSim.exe" "$@"; }
ui() { "$WINE" "$bin/plUi.exe" "$@"; }
main_pid=""
sim_pid=""
finish() {
  [ -n "$main_pid" ] && kill "$main_pid" 2>/dev/null || true
  sim stop >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && wait "$sim_pid" 2>/dev/null || true
}
trap finish EXIT

"$WINE" "$bin/plSim.exe" serve >/dev/null 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 1 100); do sim status >/dev/null 2>&1 && break; sleep 0.1; done
sim set percent=80 rate=0 chargeMode=80 >/dev/null
# The main dialog first: no read-me, no unseen result of an earlier refresh.
"$WINE" reg add 'HKCU\SOFTWARE\Pellor\PellorBatt' /v ReadMeCheck /t REG_DWORD /d 1 /f >/dev/null 2>&1
"$WINE" reg delete 'HKCU\SOFTWARE\Pellor\PellorBatt' /v LastRefreshStatus /f >/dev/null 2>&1 || true
"$WINE" "$bin/plMain.exe" >/dev/null 2>&1 </dev/null &
main_pid=$!
main_dialog='plMain > #32770,has=1004'
ui wait "$main_dialog" >/dev/null

# shot NAME BUTTON DIALOG-SELECTOR: opens a dialog from the main dialog, saves it, closes it again.
shot() {
  ui click "$main_dialog" "$2" >/dev/null
  ui wait "$3" >/dev/null
  sleep 0.5  # let it paint
  "$top/tests/support/screenshot.sh" "$shots/$1.png"
  echo "screenshot: $shots/$1.png"
  ui post "$3" WM_CLOSE >/dev/null
  ui gone "$3" >/dev/null
}
reservation='#32770,visible,has=1040'
charge_mode='#32770,visible,has=1084'
shot reservation-administrator 1003 "$reservation"
sim groups set Users >/dev/null
shot reservation-user 1003 "$reservation"
shot charge-mode 1083 "$charge_mode"
sim set chargeMode=85 >/dev/null
shot charge-mode-refresh-required 1083 "$charge_mode"
