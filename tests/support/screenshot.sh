#!/usr/bin/env bash
# Saves a PNG of the X display the Wine programs draw on: screenshot.sh FILE [GEOMETRY]
# GEOMETRY (WIDTHxHEIGHT+X+Y, as "plUi rect" prints it) cuts the picture to one window; without it
# the picture is cut to the Wine virtual desktop when there is one (PELLORBATT_SHOT_FULL=1 keeps the
# whole screen).
set -euo pipefail
file=${1:?usage: screenshot.sh FILE [WIDTHxHEIGHT+X+Y]}
geometry=${2:-}
: "${DISPLAY:?no DISPLAY to take a screenshot of}"
mkdir -p "$(dirname "$file")"
if [ -z "$geometry" ] && [ "${PELLORBATT_SHOT_FULL:-0}" != 1 ] && command -v xwininfo >/dev/null 2>&1; then
  # Wine's desktop window is the top-level X window named "... - Wine desktop".
  geometry=$(xwininfo -root -tree 2>/dev/null | awk '/Wine desktop"/ { split($(NF-1), g, "+"); print g[1] $NF; exit }')
fi
if [ -n "$geometry" ]; then
  import -window root -crop "$geometry" +repage "$file"
else
  import -window root "$file"
fi
