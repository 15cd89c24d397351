# Sourced by the test and benchmark commands: a Wine session of this run's own — the prefix named by
# PELLORBATT_PREFIX or a fresh temporary one, a display, a warm wineserver with Wine's services
# already started — ended again when the calling script exits.
session_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
session_dir=$(mktemp -d /tmp/pellorbatt-run.XXXXXX)
export WINEPREFIX="${PELLORBATT_PREFIX:-$session_dir/prefix}"
source "$session_top/scripts/wine-env.sh"
source "$session_top/scripts/display.sh"
end_wine_session() {
  "$WINESERVER" -k 2>/dev/null || true
  [ -n "${PELLORBATT_XVFB_PID:-}" ] && kill "$PELLORBATT_XVFB_PID" 2>/dev/null || true
  rm -rf "$session_dir"
}
trap end_wine_session EXIT
"$session_top/scripts/wine-prefix.sh"
"$WINESERVER" -p 2>/dev/null || true  # keep Wine warm between processes
# Start Wine's own services now, detached from our output pipes: a service started by the first
# program would inherit them, and CTest would wait for it to exit.
"$WINE" wineboot >/dev/null 2>&1 </dev/null || true
