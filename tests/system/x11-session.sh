#!/usr/bin/env bash
# x11-session.sh COMMAND...: runs COMMAND on an X display of its own, as a desktop has it: Xvfb
# with a window manager (openbox: frames with a close box, focus, _NET_WM_PING), so that input
# comes as real X events. Exits 77 (skipped, for ctest) where Xvfb or openbox is missing.
set -euo pipefail
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
n=80
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
xvfb=$!
wm=""
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
export DISPLAY=:$n
# Up once it answers (on a loaded machine that can take seconds).
for _ in $(seq 600); do xprop -root >/dev/null 2>&1 && break; sleep 0.05; done
# Its own configuration: none of the user's, and the same theme everywhere.
export XDG_CONFIG_HOME
XDG_CONFIG_HOME=$(mktemp -d)
trap 'kill $wm $xvfb 2>/dev/null || true; rm -rf "$XDG_CONFIG_HOME"' EXIT
openbox --sm-disable </dev/null >/dev/null 2>&1 &
wm=$!
# The window manager is up once it has put its check window on the root.
up=""
for _ in $(seq 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then up=1; break; fi
  sleep 0.05
done
[ -n "$up" ] || { echo "x11-session.sh: no window manager came up on $DISPLAY" >&2; exit 1; }
"$@"
