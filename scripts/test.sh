#!/usr/bin/env bash
# Builds everything and runs every test under Wine and Xvfb, in fresh temporary Wine prefixes: one
# lane (prefix, wineserver, display) per core, one test program per lane at a time, so that test
# programs run side by side without meeting (scripts/wine-session.sh, scripts/lane.sh).
# Extra arguments go to ctest (for example: -R battery). For work on one part:
#   PELLORBATT_BUILD=build-x    build folder (default build/)
#   PELLORBATT_TARGETS="a b"    build only these targets (default all)
#   PELLORBATT_PREFIX=/tmp/wp   reuse this Wine prefix (and /tmp/wp-laneN) instead of fresh ones
#   PELLORBATT_LANES=N          run N test programs at once (default: the number of cores)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck disable=SC2086  # the target list is split on purpose
"$top/scripts/build.sh" ${PELLORBATT_TARGETS:-}
build="${PELLORBATT_BUILD:-$top/build}"
export PELLORBATT_LANES="${PELLORBATT_LANES:-$(nproc)}"
source "$top/scripts/wine-session.sh"
cd "$build"
ctest --output-on-failure -j "$PELLORBATT_LANES" "$@"  # each test takes a free lane (scripts/lane.sh)
