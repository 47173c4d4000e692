#!/usr/bin/env bash
# ping-run.sh qt|win32 SAVE: how fast the real window answers the desktop's hang check all
# through a run. Starts Xvfb, opens the window (Qt with the xcb platform, or the Win32 window
# under Wine in the prefix that ui/win32/screenshot/make-screenshot.sh makes), runs SAVE
# through it and sends the window _NET_WM_PING every 50 ms as a window manager does; prints
# the run's time and the round trips (netwm-ping). SAVE is cleaned in place: one with no
# broken section comes out unchanged, so it serves again.
set -euo pipefail
cd "$(dirname "$0")/../.."
face=${1:?usage: ping-run.sh qt|win32 SAVE}
save=$(realpath "${2:?usage: ping-run.sh qt|win32 SAVE}")
ping=${NETWM_PING:-build/linux/bench/window/netwm-ping}

xvfb=""
trap 'kill $xvfb 2>/dev/null || true' EXIT
. bench/window/xvfb.sh
start_xvfb 70

case $face in
  qt)
    bench=${BENCH:-build/linux/bench/window/varnholt-window-bench}
    QT_QPA_PLATFORM=xcb "$bench" "$save" 1000 >/tmp/ping-run.$$ 2>/dev/null &
    ;;
  win32)
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$PWD/build/mingw/wineprefix-x11
    bench=${BENCH:-build/mingw/bench/window/varnholt-window-bench.exe}
    wine "$bench" "Z:${save//\//\\}" 1000 </dev/null >/tmp/ping-run.$$ 2>/dev/null &
    ;;
  *)
    echo "usage: ping-run.sh qt|win32 SAVE" >&2
    exit 2
    ;;
esac
run=$!
"$ping" varnholt "${NETWM_INTERVAL_MS:-50}"
wait $run
echo "run: $(tr -d '\r' </tmp/ping-run.$$) s"
rm -f /tmp/ping-run.$$
[ "$face" = win32 ] && wineserver -k 2>/dev/null || true
