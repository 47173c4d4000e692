# Sourced by the window benchmarks: start_xvfb [FIRST] starts Xvfb on the first free display
# from FIRST (default 70), waits for its socket, exports DISPLAY and leaves the server's
# process id in $xvfb, for the caller's trap to end it.
start_xvfb() {
  local n=${1:-70}
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -S /tmp/.X11-unix/X$n ] && break; sleep 0.05; done
  export DISPLAY=:$n
}
