#!/usr/bin/env bash
# Photographs the Windows window under Wine on Xvfb into docs/window-windows.png. Needs the
# mingw build and its test prefix (bash scripts/test-mingw.sh makes both).
set -euo pipefail
cd "$(dirname "$0")/../../.."

build=build/mingw
base=$PWD/$build/wineprefix
prefix=$PWD/$build/wineprefix-x11
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$prefix
quiet() { "$@" </dev/null >/dev/null 2>&1; }

cmake --build --preset mingw -j 2 --target win32_window_demo
if [ ! -d "$prefix" ]; then
  cp -a "$base" "$prefix"
  # A real display this time, and Wine's own window frames, as there is no window manager.
  quiet wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f
  quiet wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
  quiet wineserver -w
  # Wine does not find Debian's fonts-wine by itself: the caption buttons need marlett,
  # the window MS Sans Serif
  # with its Cyrillic letters.
  cp /usr/share/wine/fonts/{marlett.ttf,tahoma.ttf,tahomabd.ttf,sserife.fon,sserifer.fon} \
    "$prefix/drive_c/windows/Fonts/"
fi

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
xvfb=$!
trap 'quiet wineserver -k || true; kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display
out=$build/window-demo.txt
rm -f "$out"
wine "$build/ui/win32/screenshot/win32_window_demo.exe" </dev/null >"$out" 2>/dev/null &
for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.2; done
geometry=$(head -1 "$out" | tr -d '\r')
sleep 1  # the run's log and the repaint
mkdir -p docs
import -display "$display" -window root -crop "$geometry" +repage docs/window-windows.png
echo "docs/window-windows.png: $geometry"
