#!/usr/bin/env bash
# Builds everything and runs every test under Wine and Xvfb, in a fresh temporary Wine prefix.
# Extra arguments go to ctest (for example: -R battery). For work on one part:
#   PELLORBATT_BUILD=build-x    build folder (default build/)
#   PELLORBATT_TARGETS="a b"    build only these targets (default all)
#   PELLORBATT_PREFIX=/tmp/wp   reuse this Wine prefix instead of a fresh temporary one
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="${PELLORBATT_BUILD:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ -n "${PELLORBATT_TARGETS:-}" ]; then
  cmake --build "$build" -j"$(nproc)" --target ${PELLORBATT_TARGETS}
else
  cmake --build "$build" -j"$(nproc)"
fi

run_dir=$(mktemp -d /tmp/pellorbatt-test.XXXXXX)
export WINEPREFIX="${PELLORBATT_PREFIX:-$run_dir/prefix}"
source "$top/scripts/wine-env.sh"
source "$top/scripts/display.sh"
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  [ -n "${PELLORBATT_XVFB_PID:-}" ] && kill "$PELLORBATT_XVFB_PID" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT
"$top/scripts/wine-prefix.sh"
"$WINESERVER" -p   # keep Wine warm between test processes
# Start Wine's own services now, detached from CTest's output pipes: a service started by the first
# test would inherit them and CTest would wait for it to exit.
"$WINE" wineboot >/dev/null 2>&1 </dev/null || true
cd "$build"
ctest --output-on-failure "$@"
