#!/usr/bin/env bash
# Runs one test program under Wine in a Wine prefix of its own, created for this run and removed
# afterwards: what the installation tests change (Program Files, the Run key, the Start menu, the
# monitor's window) must not meet the other tests, and a setup package is tried on a fresh system.
# Also for a run at another screen resolution, which every program of a prefix shares.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/scripts/lane.sh"  # the lane's display
own=$(mktemp -d /tmp/pellorbatt-install.XXXXXX)
export WINEPREFIX="$own/prefix"
source "$top/scripts/wine-env.sh"
finish() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$own"
}
trap finish EXIT
# A second try on a clean prefix when Wine stumbles while it creates one on a busy machine.
for attempt in 1 2; do
  if "$top/scripts/wine-prefix.sh" >"$own/prefix.log" 2>&1 </dev/null; then break; fi
  echo "run-in-own-prefix: creating the Wine prefix failed (try $attempt):" >&2
  cat "$own/prefix.log" >&2
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  [ "$attempt" = 2 ] && exit 1
done
# PELLORBATT_LOGPIXELS=144: the prefix's screen resolution, set before any program of the run starts.
if [ -n "${PELLORBATT_LOGPIXELS:-}" ]; then
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$PELLORBATT_LOGPIXELS" /f >/dev/null 2>&1
  "$WINE" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
    /t REG_DWORD /d "$PELLORBATT_LOGPIXELS" /f >/dev/null 2>&1
  "$WINESERVER" -w
fi
"$WINESERVER" -p 2>/dev/null || true
"$WINE" wineboot >/dev/null 2>&1 </dev/null || true
"$WINE" "$@"
