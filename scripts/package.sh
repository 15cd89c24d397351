#!/usr/bin/env bash
# Builds the setup package: <build>/package/PellorBatt-setup.exe (build/ unless PELLORBATT_BUILD
# names another folder), with every program, the resource module, the refresh plan, the help file
# and the registration file. Installs what is missing first (Debian, as root).
#   wine PellorBatt-setup.exe       installs with the Japanese wizard
#   wine PellorBatt-setup.exe /S    installs silently; "<Program Files>\PellorBatt\uninstall.exe /S"
#                                   removes it silently
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLORBATT_BUILD:-$top/build}"
"$top/scripts/build.sh" setup_package
echo "$build/package/PellorBatt-setup.exe"
