# Sourced by the test and benchmark commands: a Wine session of this run's own — the prefix named by
# PELLORBATT_PREFIX or a fresh temporary one, a display, a warm wineserver with Wine's services
# already started — ended again when the calling script exits.
#
# PELLORBATT_LANES=N (default 1) makes N such lanes, each a Wine prefix, wineserver and X display
# of its own, so that N test programs can run at once without meeting: the registry, pipe names,
# mutexes, window classes, %TEMP% and the keyboard focus all belong to one prefix and display.
# Lane 0 is also the session of the calling script (WINEPREFIX, DISPLAY). Each test takes a free
# lane for as long as it runs (scripts/lane.sh).
session_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
session_dir=$(mktemp -d /tmp/pellorbatt-run.XXXXXX)
export PELLORBATT_SESSION_DIR="$session_dir"
session_lanes="${PELLORBATT_LANES:-1}"
session_xvfb=()
session_prefixes=()

end_wine_session() {
  local prefix pid
  for prefix in "${session_prefixes[@]}"; do
    WINEPREFIX="$prefix" "$WINESERVER" -k 2>/dev/null || true
  done
  for pid in "${session_xvfb[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${PELLORBATT_XVFB_PID:-}" ] && kill "$PELLORBATT_XVFB_PID" 2>/dev/null || true
  rm -rf "$session_dir"
}
trap end_wine_session EXIT

# A new Xvfb on a display number it picks itself (no race with other runs on the machine).
start_lane_display() {  # file to receive ":N"
  local numberFile=$1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
  session_xvfb+=($!)
  for _ in $(seq 1 100); do [ -s "$numberFile" ] && break; sleep 0.1; done
  [ -s "$numberFile" ] || { echo "wine-session: Xvfb did not start" >&2; return 1; }
}

export WINEPREFIX="${PELLORBATT_PREFIX:-$session_dir/prefix}"
source "$session_top/scripts/wine-env.sh"
source "$session_top/scripts/display.sh"
for lane in $(seq 0 $((session_lanes - 1))); do
  if [ "$lane" = 0 ]; then
    lane_prefix="$WINEPREFIX"
    lane_display="${DISPLAY:-}"
  else
    lane_prefix="${PELLORBATT_PREFIX:+$PELLORBATT_PREFIX-lane$lane}"
    lane_prefix="${lane_prefix:-$session_dir/prefix-lane$lane}"
    start_lane_display "$session_dir/display-$lane"
    lane_display=":$(tr -d '[:space:]' <"$session_dir/display-$lane")"
  fi
  session_prefixes+=("$lane_prefix")
  printf 'export WINEPREFIX=%q DISPLAY=%q\n' "$lane_prefix" "$lane_display" >"$session_dir/lane-$lane.env"
done
echo "$session_lanes" >"$session_dir/lane-count"

# The prefixes are created side by side; each lane then keeps its wineserver warm and starts Wine's
# own services now, detached from our output pipes: a service started by the first program would
# inherit them, and CTest would wait for it to exit.
start_lane() {
  # shellcheck disable=SC1090  # written above
  source "$session_dir/lane-$1.env"
  "$session_top/scripts/wine-prefix.sh" || return 1
  "$WINESERVER" -p 2>/dev/null || true
  "$WINE" wineboot >/dev/null 2>&1 </dev/null || true
}
lane_jobs=()
for lane in $(seq 0 $((session_lanes - 1))); do
  start_lane "$lane" &
  lane_jobs+=($!)
done
for job in "${lane_jobs[@]}"; do wait "$job"; done
