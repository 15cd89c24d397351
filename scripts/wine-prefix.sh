#!/usr/bin/env bash
# Creates (once) the Wine prefix named by WINEPREFIX: no crash dialog, a virtual desktop so that
# windows need no window manager, Japanese font substitutes, and an X display (Xvfb) if none.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
source "$here/display.sh"
if [ ! -f "$WINEPREFIX/.pellorbatt-ready" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  "$WINESERVER" -w
  reg() { "$WINE" reg add "$@" /f >/dev/null 2>&1; }
  reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
  reg 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default
  reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768
  for f in "MS UI Gothic" "MS Gothic" "MS PGothic" "Meiryo" "Meiryo UI" "Yu Gothic UI" "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma"; do
    reg 'HKCU\Software\Wine\Fonts\Replacements' /v "$f" /t REG_SZ /d IPAGothic
  done
  # The Japanese names of the same fonts (the setup package's wizard asks for one); a registry file
  # in UTF-16 carries them whatever the Unix locale.
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"ＭＳ Ｐゴシック"="IPAGothic"\r\n"ＭＳ ゴシック"="IPAGothic"\r\n' \
    | iconv -f UTF-8 -t UTF-16 > "$WINEPREFIX/japanese-fonts.reg"
  "$WINE" regedit /S "$("$WINE" winepath -w "$WINEPREFIX/japanese-fonts.reg" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX/japanese-fonts.reg"
  "$WINESERVER" -w
  touch "$WINEPREFIX/.pellorbatt-ready"
fi
# The caption buttons, check marks and scroll arrows are glyphs of Marlett. Debian's Wine looks for
# it only in the prefix's Fonts folder, so it is put there (also into prefixes made before).
fonts_dir="$WINEPREFIX/drive_c/windows/Fonts"
if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ -d "$fonts_dir" ] && [ ! -f "$fonts_dir/marlett.ttf" ]; then
  cp /usr/share/wine/fonts/marlett.ttf "$fonts_dir/"
fi
