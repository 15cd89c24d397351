#!/usr/bin/env bash
# Installs everything the build, the tests and the demonstration use (Debian, as root).
# Safe to run again: it only installs what is missing.
set -euo pipefail
PACKAGES=(wine wine64 mingw-w64 g++-mingw-w64-x86-64-posix cmake make xvfb xauth
          fonts-ipafont-gothic fonts-wine googletest imagemagick python3 procps
          nsis fp-compiler fp-units-misc fp-units-fcl)  # setup package (makensis), help file (fpc)
# fonts-wine: the caption buttons and check marks are glyphs of its Marlett font.
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
