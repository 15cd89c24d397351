#!/usr/bin/env bash
# plMain's start-up time to the diagnosis and its private memory, against the smallest dialog
# program built the same way (bench/empty_dialog.*): medians of several runs and their ratios.
#   RUNS=7 bench/main.sh
# Environment as for scripts/test.sh: PELLORBATT_BUILD, PELLORBATT_PREFIX.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
"$top/scripts/build.sh" main_bench empty_dialog plMain plSim >/dev/null
source "$top/scripts/wine-session.sh"
"$WINE" "$build/bin/main_bench.exe" "${RUNS:-7}" | tr -d '\r'
