#!/usr/bin/env bash
# Builds everything and runs every test under Wine and Xvfb, in a fresh temporary Wine prefix.
# Extra arguments go to ctest (for example: -R battery). For work on one part:
#   PELLORBATT_BUILD=build-x    build folder (default build/)
#   PELLORBATT_TARGETS="a b"    build only these targets (default all)
#   PELLORBATT_PREFIX=/tmp/wp   reuse this Wine prefix instead of a fresh temporary one
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck disable=SC2086  # the target list is split on purpose
"$top/scripts/build.sh" ${PELLORBATT_TARGETS:-}
build="${PELLORBATT_BUILD:-$top/build}"
source "$top/scripts/wine-session.sh"
cd "$build"
ctest --output-on-failure "$@"
