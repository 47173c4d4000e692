#!/usr/bin/env bash
# long-log.sh [SIZE [BROKEN_PERCENT [ROUNDS]]]: a save whose every run logs over a million
# lines, through the command and through the Win32 window under Wine (its null driver, in
# the test prefix that scripts/test-mingw.sh makes), side by side in each round. Prints each
# one's median wall time with its interquartile range and peak memory, the window's answers
# to the desktop's hang check during the run (median of the rounds' 99th percentiles and the
# worst answer of all), and how long a run took to end after a click on Стоп half-way.
# Defaults: 2G, 31 % broken (some 1.44 million dropped sections), 7 rounds. Given
# BENCH_BASE=OTHER_BUILD_DIR, that build's window is timed in the same rounds too.
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-2G}
broken=${2:-31}
rounds=${3:-7}
build=build/mingw
out=$build/bench-long-log
mkdir -p "$out"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$PWD/$build/wineprefix

gen=$out/gensave
[ -x "$gen" ] || c++ -O2 -std=c++20 -o "$gen" bench/gensave.cc
save=$out/long-log-$size-$broken.scp
[ -f "$save" ] || echo "sections: $("$gen" "$size" "$save" "$broken")"
run=$out/run.scp
winrun="Z:${PWD//\//\\}\\${run//\//\\}"

wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1 || true

# One sample: wall seconds, peak KiB, and what the window bench said on standard error.
sample() {
  local name=$1
  shift
  cp "$save" "$run"
  /usr/bin/time -f "%e %M" -o "$out/time" "$@" >"$out/stdout" 2>"$out/stderr" </dev/null
  echo "$name $(cat "$out/time") $(tr -d '\r' <"$out/stdout" | tail -1) $(tr -d '\r' <"$out/stderr" | tr '\n' ' ')" >>"$out/samples.txt"
}

: >"$out/samples.txt"
windows=("$build/bench/window/varnholt-window-bench.exe")
[ -n "${BENCH_BASE:-}" ] && windows+=("$BENCH_BASE/bench/window/varnholt-window-bench.exe")
for i in $(seq "$rounds"); do
  sample command wine "$build/command/varnholt-clean.exe" "$winrun"
  for w in "${windows[@]}"; do sample "window:$w" wine "$w" "$winrun"; done
done
# Стоп, a second after the start (past the double-click time of the click that started it).
for w in "${windows[@]}"; do
  for i in $(seq 3); do sample "stop:$w" wine "$w" "$winrun" 0 1000; done
done

python3 - "$out/samples.txt" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows.setdefault(f[0], []).append(f)
def q(v):
    v = sorted(v); n = len(v)
    return statistics.median(v), v[n // 4], v[(3 * n) // 4]
for name, fs in rows.items():
    wall = [float(f[1]) for f in fs]; mem = [int(f[2]) / 1024 for f in fs]
    m, lo, hi = q(wall)
    text = f"{name}: process {m:.2f} s (IQR {lo:.2f}-{hi:.2f}), peak {statistics.median(mem):.0f} MiB"
    if not name.startswith("command"):
        run = [float(f[3]) for f in fs]
        p99 = [float(f[f.index("p99") + 1]) for f in fs]; mx = [float(f[f.index("max") + 1]) for f in fs]
        m, lo, hi = q(run)
        text += f"; run {m:.2f} s (IQR {lo:.2f}-{hi:.2f}); hang check p99 {statistics.median(p99):.1f} ms, worst {max(mx):.1f} ms"
        if "after" in fs[0]:
            ends = [float(f[f.index("after") - 2]) for f in fs]
            text += f"; ended {statistics.median(ends):.2f} s after Стоп (of {len(ends)})"
    print(text + f"  [{len(fs)} runs]")
PY
