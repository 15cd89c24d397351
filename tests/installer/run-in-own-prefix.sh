#!/usr/bin/env bash
# Runs one test program under Wine in a Wine prefix of its own, created for this run and removed
# afterwards: what the installation tests change (Program Files, the Run key, the Start menu, the
# monitor's window) must not meet the other tests, and a setup package is tried on a fresh system.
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
"$WINESERVER" -p 2>/dev/null || true
"$WINE" wineboot >/dev/null 2>&1 </dev/null || true
"$WINE" "$@"
