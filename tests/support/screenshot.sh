#!/usr/bin/env bash
# Saves a PNG of the X display the Wine programs draw on: screenshot.sh FILE [WINDOW-ID|root]
# With a Wine virtual desktop (the test prefix has one) the picture is cut to the desktop window;
# set PELLORBATT_SHOT_FULL=1 to keep the whole screen.
set -euo pipefail
file=${1:?usage: screenshot.sh FILE [X-WINDOW-ID]}
window=${2:-root}
: "${DISPLAY:?no DISPLAY to take a screenshot of}"
mkdir -p "$(dirname "$file")"
if [ "$window" = root ] && [ "${PELLORBATT_SHOT_FULL:-0}" != 1 ] && command -v xwininfo >/dev/null 2>&1; then
  # Wine's desktop window is the top-level X window named "Default - Wine desktop".
  geometry=$(xwininfo -root -tree 2>/dev/null | awk '/Wine desktop"/ { split($(NF-1), g, "+"); print g[1] $NF; exit }')
  if [ -n "$geometry" ]; then
    import -window root -crop "$geometry" +repage "$file"
    exit 0
  fi
fi
import -window "$window" "$file"
