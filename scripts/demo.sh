#!/usr/bin/env bash
# The main job: builds the programs, starts the simulated notebook and plMain, and goes the user's
# road through the windows: the diagnosis in each state class, the read-me, the start confirmation,
# a refresh followed in the progress window and from the notification area, the complete dialog
# with the new diagnosis, an uncomplete result and the sleep countdown. Every screen is saved as a
# PNG in a folder named at the end. On a desktop of your own (DISPLAY set) plMain stays open for you.
# Takes about three minutes. Environment:
#   PELLORBATT_BUILD=build-x    build folder (default build/)
#   PELLORBATT_PREFIX=/tmp/wp   Wine prefix to create or reuse (default .wine/ in this checkout)
#   PELLORBATT_SHOTS=DIR        where the screenshots go (default out/screens-<date-time>)
set -Eeuo pipefail
trap 'echo "demo: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
shots="${PELLORBATT_SHOTS:-$top/out/screens-$(date +%Y%m%d-%H%M%S)}"
user_display="${DISPLAY:-}"
echo "== building"
"$top/scripts/build.sh" plMain plRefresh plSim plUi >/dev/null
bin="$build/bin"

export WINEPREFIX="${PELLORBATT_PREFIX:-$top/.wine}"
source "$top/scripts/wine-env.sh"
source "$top/scripts/display.sh"
"$top/scripts/wine-prefix.sh"
"$WINESERVER" -p 2>/dev/null || true  # keep Wine warm; an already running server is fine
export PELLORBATT_MACHINE=simulated
mkdir -p "$shots"

sim() { "$WINE" "$bin/plSim.exe" "$@" 2>/dev/null | tr -d '\r'; }
ui() { "$WINE" "$bin/plUi.exe" "$@" 2>/dev/null | tr -d '\r'; }
reg_add() { "$WINE" reg add "$1" /v "$2" /t REG_DWORD /d "$3" /f >/dev/null 2>&1; }
reg_del() { "$WINE" reg delete "$1" /v "$2" /f >/dev/null 2>&1 || true; }
user_key='HKCU\SOFTWARE\Pellor\PellorBatt'
machine_key='HKLM\SOFTWARE\Pellor\PellorBatt'

sim_pid=""
main_pid=""
keep_open=0
cleanup() {
  if [ "$keep_open" = 1 ]; then return; fi
  [ -n "$main_pid" ] && kill "$main_pid" 2>/dev/null || true
  "$WINE" "$bin/plRefresh.exe" /end >/dev/null 2>&1 || true
  sim stop >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && wait "$sim_pid" 2>/dev/null || true
  [ -n "${PELLORBATT_XVFB_PID:-}" ] && kill "$PELLORBATT_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

# --- Screens and screenshots ----------------------------------------------------------------------
# The dialog of a screen, told apart by a control only it holds: top-level (start, read-me, abort
# confirmation) or inside one of plMain's windows (main, progress, results).
screen() {  # screen HAS-CONDITIONS [TIMEOUT-MS] -> handle
  local timeout=${2:-20000} deadline=$((SECONDS + ${2:-20000} / 1000)) h
  while :; do
    h=$(ui --timeout 200 find "class=#32770,visible,$1" | head -1 || true)
    [ -z "$h" ] && h=$(ui --timeout 200 find "class=plMain > class=#32770,visible,$1" | head -1 || true)
    [ -z "$h" ] && h=$(ui --timeout 200 find "class=RefreshWnd > class=#32770,visible,$1" | head -1 || true)
    [ -z "$h" ] && h=$(ui --timeout 200 find "class=CompleteWnd > class=#32770,visible,$1" | head -1 || true)
    if [ -n "$h" ]; then echo "$h"; return 0; fi
    [ $SECONDS -ge $deadline ] && { echo "no screen with $1 within ${timeout} ms" >&2; return 1; }
    sleep 0.2
  done
}
# A message box or task dialog whose texts contain TEXT.
message_box() {  # message_box TEXT [TIMEOUT-S] -> handle
  local deadline=$((SECONDS + ${2:-20})) h
  while [ $SECONDS -lt $deadline ]; do
    for h in $(ui --timeout 100 find "class=#32770,visible,caption=dude・davizi＆vazov"); do
      if ui controls "$h" | grep -qF "$1"; then echo "$h"; return 0; fi
    done
    sleep 0.2
  done
  echo "no message with \"$1\"" >&2
  return 1
}
# The Wine desktop's offset on the X screen: windows report desktop coordinates.
desktop_offset() {
  xwininfo -root -tree 2>/dev/null | awk '/Wine desktop"/ { print $NF; exit }'
}
shot_count=0
shot() {  # shot NAME [WINDOW-HANDLE]: the window (with a margin), or the whole desktop
  local name=$1 window=${2:-} geometry=""
  sleep 0.6  # let the window finish drawing
  shot_count=$((shot_count + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$shot_count" "$name")
  if [ -n "$window" ]; then
    geometry=$(ui rect "$window" || true)
    if [[ "$geometry" =~ ^([0-9]+)x([0-9]+)([+-][0-9]+)([+-][0-9]+)$ ]]; then
      local w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]} offset dx=0 dy=0
      offset=$(desktop_offset)
      if [[ "$offset" =~ ^\+(-?[0-9]+)\+(-?[0-9]+)$ ]]; then dx=${BASH_REMATCH[1]}; dy=${BASH_REMATCH[2]}; fi
      x=$((x + dx - 8)); y=$((y + dy - 8)); w=$((w + 16)); h=$((h + 16))
      [ $x -lt 0 ] && x=0
      [ $y -lt 0 ] && y=0
      geometry="${w}x${h}+${x}+${y}"
    else
      geometry=""
    fi
  fi
  "$top/tests/support/screenshot.sh" "$file" $geometry
  echo "screenshot: $file"
}
frame_of() {  # the top-level window that shows a child screen
  ui find "class=$1,visible" | head -1
}

# plMain runs as on a Japanese system: Wine takes the system's language and code page from LC_ALL,
# so dates, the system's own buttons and the help viewer's texts come out as a Japanese user sees
# them. Only plMain (and the engine it starts) gets it; the demo's own tools keep the shell's.
japanese=(env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8)
start_main() {  # start_main [ARGS]: plMain in the background
  "${japanese[@]}" "$WINE" "$bin/plMain.exe" "$@" >/dev/null 2>&1 </dev/null &
  main_pid=$!
}
end_main() {
  local main
  main=$(screen "has=1004" 5000 2>/dev/null || true)
  if [ -n "$main" ]; then ui click "$main" 2; else ui post "class=plMain" WM_CLOSE >/dev/null || true; fi
  wait "$main_pid" 2>/dev/null || true
  main_pid=""
}

# --- The notebook ---------------------------------------------------------------------------------
echo "== starting the simulated notebook"
sim stop >/dev/null 2>&1 || true
"$WINE" "$bin/plSim.exe" serve >/dev/null 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 1 100); do sim status >/dev/null 2>&1 && break; sleep 0.1; done
echo "== importing the demonstration settings (resources/refresh/demo-settings.reg)"
"$WINE" regedit /S "$("$WINE" winepath -w "$top/resources/refresh/demo-settings.reg" 2>/dev/null | tr -d '\r')"
"$WINE" reg delete "$user_key" /f >/dev/null 2>&1 || true
"$WINE" reg delete "$machine_key\\BatteryInfo" /f >/dev/null 2>&1 || true
reg_add "$machine_key\\Refresh" PCSleep 30
reg_add "$machine_key\\RefreshMaxTime\\ABCD" ChargeTime 120
reg_add "$machine_key\\RefreshMaxTime\\ABCD" DischargeTime 90

# --- The diagnosis in each state class ------------------------------------------------------------
echo "== the diagnosis as the battery wears (design 5000 mWh)"
reg_add "$user_key" ReadMeCheck 1
for state in "normal 4500" "deteriorated 2000" "warning 1200" "no-battery 4500"; do
  set -- $state
  sim set percent=70 rate=0 fcc="$2" startDate=0x406F chargeMode=80 >/dev/null
  [ "$1" = no-battery ] && sim battery remove >/dev/null
  start_main
  main=$(screen "has=1004")
  echo "$1: $(ui text "$main" 1011) / $(ui text "$main" 1013) / $(ui text "$main" 1092)"
  shot "main-$1" "$(frame_of plMain)"
  end_main
done
sim battery insert >/dev/null
# The warning class stopped the battery from charging: a new battery for the refresh.
sim set percent=70 rate=0 fcc=4500 startDate=0x406F chargeMode=80 floor=4.9999 >/dev/null

# --- Read-me, start confirmation, a message ------------------------------------------------------
echo "== first start: the read-me"
reg_del "$user_key" ReadMeCheck
start_main
readme=$(screen "has=1019")
shot readme "$readme"
ui click "$readme" 1
ui gone "$readme" >/dev/null
main=$(screen "has=1004")

echo "== start confirmation, and a start without the adapter"
ui click "$main" 1004
start=$(screen "has=1021")
echo "estimate: $(ui text "$start" 1021 | sed 's/\\n/ /')"
shot start-confirmation "$start"
sim ac off >/dev/null
ui click "$start" 1
box=$(message_box "ACアダプタが接続されていません")
shot message-no-adapter "$box"
ui click "$box" 1
ui gone "$box" >/dev/null
sim ac on >/dev/null
start=$(screen "has=1021")

# --- The refresh ----------------------------------------------------------------------------------
echo "== the refresh: started with sleep afterwards asked for"
ui bmclick "$start" 1013
ui click "$start" 1
progress=$(screen "has=1052" 30000)
# The engine's first phase: "1. 充電中" lit alone.
for _ in $(seq 1 100); do
  ui controls "$progress" | awk -F'\t' '$2 == 1054 { print $5 }' | grep -q disabled && break
  sleep 0.3
done
shot progress "$(frame_of RefreshWnd)"

echo "== abort? no"
ui click "$progress" 2
confirm=$(screen "has=1012,not=1013,not=1011,not=1021,not=1052")
shot abort-confirmation "$confirm"
ui click "$confirm" 2
ui gone "$confirm" >/dev/null

echo "== into the notification area, and the tray menu"
ui click "$progress" 3
ui --timeout 10000 has-tray "$progress" >/dev/null || true
ui tray "$progress" 0x402 WM_RBUTTONUP
menu=$(ui wait "class=#32768,visible")
shot tray-menu "$menu"
ui popup 1  # "ウィンドウ表示に戻す"
sleep 0.5

echo "== running to the end (about two minutes of charge, discharge, cool-down and charge)"
sim set rate=4 >/dev/null
last=""
deadline=$((SECONDS + 400))
complete=""
while [ $SECONDS -lt $deadline ]; do
  complete=$(ui --timeout 100 find "class=CompleteWnd > class=#32770,visible,has=1030,has=1011" | head -1 || true)
  [ -n "$complete" ] && break
  now=$(ui --timeout 500 text "$progress" 1052 2>/dev/null || true)
  steps=""
  for id in 1053 1054 1055; do
    line=$(ui --timeout 500 controls "$progress" 2>/dev/null | awk -F'\t' -v id=$id '$2 == id { print $5 }' || true)
    if [ "$line" = enabled ]; then steps="$steps$(ui --timeout 500 text "$progress" "$id" 2>/dev/null || true) "; fi
  done
  # One line per step of the progress window.
  if [ "$steps" != "$last" ]; then echo "progress window: ${now}, lit: ${steps:-none}"; last=$steps; fi
  sleep 1
done
[ -n "$complete" ] || { echo "no complete dialog"; exit 1; }
echo "== complete: $(ui text "$complete" 1011) / $(ui text "$complete" 1012)"
countdown=$(message_box "秒でスリープ状態へ移行します" 10)
shot sleep-countdown "$countdown"
ui click "$countdown" 0  # "中止"
ui gone "$countdown" >/dev/null
shot complete "$(frame_of CompleteWnd)"
ui click "$complete" 1
main=$(screen "has=1004")
echo "main after the refresh: last refresh $(ui text "$main" 1005), $(ui text "$main" 1011)"
shot main-after-refresh "$(frame_of plMain)"

# --- A result the monitor hands over ---------------------------------------------------------------
echo "== an uncomplete result handed over by a second start with /comp"
reg_add "$user_key" LastRefreshStatus 5
"${japanese[@]}" "$WINE" "$bin/plMain.exe" /comp >/dev/null 2>&1 </dev/null || true
uncomplete=$(screen "has=1057")
echo "uncomplete: $(ui text "$uncomplete" 1057)"
# Sleep after the end was asked for in this process: the countdown comes again; stopped.
if countdown=$(message_box "秒でスリープ状態へ移行します" 10); then
  ui click "$countdown" 0
  ui gone "$countdown" >/dev/null
fi
shot uncomplete "$(frame_of CompleteWnd)"
ui click "$uncomplete" 1
screen "has=1004" >/dev/null

# --- Reservation and charge mode -------------------------------------------------------------------
# The reservation dialog as an administrator and as an ordinary user, the charge-mode dialog for a
# battery in the 80 % mode and for one that needs a refresh; each is closed again unchanged.
echo "== the reservation and charge-mode dialogs"
main=$(screen "has=1004")
dialog_shot() {  # dialog_shot NAME BUTTON HAS-CONDITION
  ui click "$main" "$2" >/dev/null
  local dialog
  dialog=$(screen "$3")
  shot "$1" "$dialog"
  [ -n "${PELLORBATT_DOC_SHOTS:-}" ] && cp "$(ls -t "$shots"/*"-$1.png" | head -1)" "$PELLORBATT_DOC_SHOTS/$1.png"
  ui post "$dialog" WM_CLOSE >/dev/null
  ui gone "$dialog" >/dev/null
}
dialog_shot reservation-administrator 1003 "has=1040"
sim groups set Users >/dev/null
dialog_shot reservation-user 1003 "has=1040"
sim groups set Users Administrators >/dev/null
dialog_shot charge-mode 1083 "has=1084"
sim set chargeMode=85 >/dev/null
dialog_shot charge-mode-refresh-required 1083 "has=1084"
sim set chargeMode=80 >/dev/null

# --- Help ------------------------------------------------------------------------------------------
# The main dialog's "ヘルプ" opens the help viewer on its page. Wine here has no HTML engine (Debian
# does not package one), so the page itself stays blank in the viewer; the window with the help
# file's contents is what the picture shows.
echo "== help"
main=$(screen "has=1004")
ui bmclick "$main" 1000 >/dev/null
viewer=$(ui wait "class=HH Parent,visible" | head -1)
shot help "$viewer"
[ -n "${PELLORBATT_DOC_SHOTS:-}" ] && cp "$(ls -t "$shots"/*-help.png | head -1)" "$PELLORBATT_DOC_SHOTS/help.png"
ui post "$viewer" WM_CLOSE >/dev/null
ui gone "$viewer" >/dev/null

echo "== screenshots ($shot_count) in: $shots"
if [ -n "$user_display" ]; then
  echo "== plMain stays open on $user_display; close it when you are done"
  keep_open=1
else
  end_main
fi
