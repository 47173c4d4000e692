#!/usr/bin/env bash
# log-bench.sh [BUILD_DIR]: a run that logs some 1.5 million lines, through the command and
# through the real Qt window side by side, in rounds taken in turn, each from a fresh copy of
# the save:
#   command  varnholt-clean SAVE, its log to a file: wall time and peak memory
#   window   varnholt-window-bench SAVE on Xvfb (the xcb platform, as on a desktop) while
#            netwm-ping sends it _NET_WM_PING every 10 ms as a window manager does: the run's
#            time, the process's peak memory (the log holds every line), the slowest answer;
#            then the whole log copied by Ctrl+A, Ctrl+C: its time and the peak with it
#   stop     the same with "Стоп" clicked BENCH_STOP_MS after the start: the time from the
#            click to the run's end; the save and the previous backup must come out as they
#            were, byte for byte, and the log must say so
# Prints the medians and, in brackets, the lowest and highest sample; window/command is the
# median of the rounds' own ratios. Every sample goes to BENCH_OUT/log-samples.txt.
#
#   bench/window/log-bench.sh [BUILD_DIR]                      default: build/linux
#   BENCH_BASE=OLD_BUILD_DIR bench/window/log-bench.sh NEW_BUILD_DIR
#
# With BENCH_BASE the other build's window is timed in the same rounds, the window row only
# (its Стоп may not come through a click to its window). Its varnholt-window-bench must be
# built from today's window_bench.cc for the copy's row: copy the file into the other tree.
# Environment: BENCH_ROUNDS (default 5), BENCH_SIZE and BENCH_BROKEN (the save, made by
# varnholt-gensave; default 2G and 33: some 1.53 million broken sections, each a log line),
# BENCH_STOP_MS (default 600, past the double-click time of the start; 0 for no stop row, for a
# save whose run is over sooner), BENCH_OUT (default
# bench/out; twice the save's size is needed there), BENCH_SAVE (a save of your own instead,
# e.g. one of make-broken-save.sh, whose lines are nearly all log lines).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "${1:-$root/build/linux}")"
base="${BENCH_BASE:+$(realpath "$BENCH_BASE")}"
rounds="${BENCH_ROUNDS:-5}"
size="${BENCH_SIZE:-2G}"
broken="${BENCH_BROKEN:-33}"
stop_ms="${BENCH_STOP_MS:-600}"
out="${BENCH_OUT:-$root/bench/out}"
ping="$build/bench/window/netwm-ping"
mkdir -p "$out"
for tool in "$build/command/varnholt-clean" "$build/bench/window/varnholt-window-bench" "$ping" \
  "$build/bench/varnholt-gensave" ${base:+"$base/bench/window/varnholt-window-bench"} \
  /usr/bin/time Xvfb cmp python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

orig="${BENCH_SAVE:-$out/log-orig-$size-$broken.scp}"
save="$out/log-run.scp"
bak="$out/log-run.bak"
previous="$out/log-previous.bak"
[ -e "$orig" ] || "$build/bench/varnholt-gensave" "$size" "$orig" "$broken" >/dev/null
printf '[WORLDITEM i_previous_backup]\r\nSERIAL=01\r\n\r\n[EOF]\r\n' >"$previous"

xvfb=""
trap 'kill $xvfb 2>/dev/null || true; rm -f "$save" "$bak"' EXIT
. "$root/bench/window/xvfb.sh"
start_xvfb 90

samples="$out/log-samples.txt"
echo "# round what build wall_s peak_kib answer_max_ms stop_to_end_s kept copy_s copy_peak_kib" >"$samples"

# A fresh copy of the save, nothing else dirty, and no backup but the previous one when given.
fresh() {
  rm -f "$save" "$bak"
  cp "$orig" "$save"
  if [ "${1:-}" = previous ]; then cp "$previous" "$bak"; fi
  sync
}

run_command() {
  fresh
  local start=$EPOCHREALTIME end
  /usr/bin/time -f %M -o "$out/log-time.txt" "$build/command/varnholt-clean" "$save" \
    >"$out/log-command.txt"
  end=$EPOCHREALTIME
  local us=$((10#${end/./} - 10#${start/./}))
  echo "$r command new $((us / 1000000)).$(printf %06d $((us % 1000000))) $(cat "$out/log-time.txt") - - - - -" \
    >>"$samples"
}

# run_window NAME BUILD [STOP]: one run through BUILD's window, pinged all through.
run_window() {
  local name=$1 dir=$2 stop=${3:-}
  fresh ${stop:+previous}
  # After a whole run the log is copied too (Ctrl+A, Ctrl+C), its own peak memory told apart.
  VARNHOLT_BENCH_COPY=$([ -n "$stop" ] && echo 0 || echo 1) QT_QPA_PLATFORM=xcb /usr/bin/time -f %M -o "$out/log-time.txt" \
    "$dir/bench/window/varnholt-window-bench" "$save" 300 ${stop:+"$stop_ms"} \
    >"$out/log-run.txt" 2>"$out/log-err.txt" &
  local pid=$!
  "$ping" varnholt 10 >"$out/log-ping.txt" 2>/dev/null || true
  wait $pid
  local wall to_end kept=-
  read -r wall to_end <"$out/log-run.txt"
  local max
  max=$(sed -n 's/.*max \([0-9.]*\) ms.*/\1/p' "$out/log-ping.txt")
  if [ -n "$stop" ]; then
    kept=no
    if [ -n "$to_end" ] && cmp -s "$save" "$orig" && cmp -s "$bak" "$previous" &&
      grep -q 'не изменён' "$out/log-err.txt"; then kept=yes; fi
  fi
  local what=window peak copy total
  [ -n "$stop" ] && what=stop
  total=$(cat "$out/log-time.txt")
  peak=$(sed -n 's/^run peak: \([0-9]*\) KiB$/\1/p' "$out/log-err.txt")
  copy=$(sed -n 's/^copy: \([0-9.]*\) s.*/\1/p' "$out/log-err.txt")
  local copy_peak=-
  [ -n "$copy" ] && copy_peak=$total
  echo "$r $what $name $wall ${peak:-$total} ${max:--} ${to_end:--} $kept ${copy:--} $copy_peak" \
    >>"$samples"
}

for r in $(seq "$rounds"); do
  # The order turns round by round, so that no program always comes first.
  steps=(command "window new" ${base:+"window old"})
  for ((k = 0; k < r % ${#steps[@]}; k++)); do steps=("${steps[@]:1}" "${steps[0]}"); done
  for step in "${steps[@]}"; do
    case $step in
      command) run_command ;;
      "window new")
        run_window new "$build"
        [ "$stop_ms" -eq 0 ] || run_window new "$build" stop
        ;;
      "window old") run_window old "$base" ;;
    esac
  done
  echo "round $r of $rounds done" >&2
done

echo "save: $(basename "$orig"), $(grep -c 'Найден' "$out/log-command.txt") broken sections (a log line each), $rounds rounds"
python3 - "$samples" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if not l.startswith("#")]
def col(what, build, i):
    return [float(r[i]) for r in rows if r[1] == what and r[2] == build and r[i] not in ("-", "")]
def stat(x, fmt="%.3f"):
    if not x:
        return "-"
    return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(x), min(x), max(x))
builds = [b for b in ("new", "old") if any(r[2] == b and r[1] == "window" for r in rows)]
cmd = {r[0]: float(r[3]) for r in rows if r[1] == "command"}
print("%-34s %-26s %s" % ("", "new", "old" if "old" in builds else ""))
print("%-34s %s" % ("command: run, s", stat(col("command", "new", 3))))
print("%-34s %s" % ("command: peak memory, MiB", stat([k / 1024 for k in col("command", "new", 4)], "%.0f")))
def line(label, values):
    print("%-34s %s" % (label, " ".join("%-26s" % v for v in values)))
line("window: run, s", [stat(col("window", b, 3)) for b in builds])
ratios = []
for b in builds:
    rs = [float(r[3]) / cmd[r[0]] for r in rows if r[1] == "window" and r[2] == b and r[0] in cmd]
    ratios.append("%.2f" % statistics.median(rs) if rs else "-")
line("window / command", ratios)
line("window: peak memory, MiB", [stat([k / 1024 for k in col("window", b, 4)], "%.0f") for b in builds])
line("window: slowest answer, ms", [stat(col("window", b, 5), "%.1f") for b in builds])
line("after it, Ctrl+A Ctrl+C: s", [stat(col("window", b, 8)) for b in builds])
line("  with it, peak memory, MiB", [stat([k / 1024 for k in col("window", b, 9)], "%.0f") for b in builds])
if any(r[1] == "stop" for r in rows):
    line("stop: click to the end, s", [stat(col("stop", "new", 6))])
    line("stop: slowest answer, ms", [stat(col("stop", "new", 5), "%.1f")])
    stops = [r for r in rows if r[1] == "stop"]
    line("stop: save and backup kept", ["%d of %d" % (sum(r[7] == "yes" for r in stops), len(stops))])
EOF
