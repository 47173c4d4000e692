#!/usr/bin/env bash
# Times varnholt-clean against cp (both flushed to disk) on generated saves, and reports
# the ratio and the cleaner's peak memory.
#
#   bench/run.sh [BUILD_DIR] [SIZES...]     default: build/linux  1M 64M 1G
#
# Saves are written to bench/out/ (about three times the largest size is needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/linux}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1M 64M 1G)
clean="$build/tools/varnholt-clean"
gen="$build/bench/varnholt-gensave"
runs="${BENCH_RUNS:-5}"
out="$root/bench/out"
mkdir -p "$out"
command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install hyperfine)"; exit 1; }

printf '%-6s %10s %10s %7s %12s %10s\n' size cp_s clean_s ratio peak_rss_MiB broken
for size in "${sizes[@]}"; do
  orig="$out/orig-$size.scp"
  [ -f "$orig" ] || "$gen" "$size" "$orig" > "$out/broken-$size.txt"
  save="$out/save-$size.scp"
  json="$out/times-$size.json"
  # Each run starts from the original, fully on disk, without the previous run's files.
  hyperfine --runs "$runs" --warmup 1 --export-json "$json" --style none \
    -n cp --prepare "rm -f '$out/copy.scp'; sync" "cp '$orig' '$out/copy.scp' && sync '$out/copy.scp'" \
    -n clean --prepare "rm -f '$out/save-$size.bak' && cp '$orig' '$save' && sync" \
    "'$clean' '$save' > /dev/null" > /dev/null
  read -r cp_s clean_s < <(/usr/bin/python3 -c '
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print("%.3f %.3f" % (r["cp"], r["clean"]))' "$json")
  cp "$orig" "$save"
  rm -f "$out/save-$size.bak"
  rss_kib=$(/usr/bin/time -f '%M' "$clean" "$save" 2>&1 >/dev/null | tail -n 1)
  ratio=$(/usr/bin/python3 -c "print(f'{$clean_s / $cp_s:.2f}')")
  printf '%-6s %10s %10s %7s %12s %10s\n' "$size" "$cp_s" "$clean_s" "$ratio" \
    "$(( (rss_kib + 1023) / 1024 ))" "$(cat "$out/broken-$size.txt")"
  rm -f "$out/copy.scp" "$save" "$out/save-$size.bak"
done
