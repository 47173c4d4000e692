#!/usr/bin/env bash
# Times varnholt-clean against a durable copy of the same save (cp SAVE COPY && sync COPY),
# in pairs run side by side (the two going first in turn), on all cores and pinned to two,
# and reports medians, the ratio, the cleaner's user and system time and its peak memory.
#
#   bench/run.sh [BUILD_DIR] [SIZES...]     default: build/linux  1M 64M 1G
#
# Each size is measured on two generated saves: the realistic one (a stray CR in every
# character) and one without any stray CR. Environment:
#   BENCH_PAIRS     pairs per row (default 9)
#   BENCH_ALL_CPUS  the CPU list for "all cores" (default: every online CPU; on a shared
#                   machine give the cores that are free, e.g. 0-3)
#   BENCH_TWO_CPUS  the CPU list for the two-core rows (default 0,1)
# Saves are written to bench/out/ (about three times the largest size is needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/linux}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1M 64M 1G)
clean="$build/command/varnholt-clean"
gen="$build/bench/varnholt-gensave"
pairs="${BENCH_PAIRS:-9}"
all_cpus="${BENCH_ALL_CPUS:-0-$(($(nproc) - 1))}"
two_cpus="${BENCH_TWO_CPUS:-0,1}"
out="$root/bench/out"
mkdir -p "$out"
for tool in "$clean" "$gen" /usr/bin/time taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

# One timed command: prints "wall user sys peak_kib" (wall to the microsecond).
timed() {
  local start=$EPOCHREALTIME end us
  /usr/bin/time -f '%U %S %M' -o "$out/time.txt" "$@" >/dev/null
  end=$EPOCHREALTIME
  us=$(( 10#${end/./} - 10#${start/./} ))
  printf '%d.%06d %s\n' $((us / 1000000)) $((us % 1000000)) "$(cat "$out/time.txt")"
}

time_cp() {
  local wall
  read -r wall _ _ _ < <(timed taskset -c "$cpus" sh -c "cp '$orig' '$out/copy.scp' && sync '$out/copy.scp'")
  cp_t+=("$wall")
}

time_clean() {
  local wall user sys kib
  read -r wall user sys kib < <(timed taskset -c "$cpus" "$clean" "$save")
  clean_t+=("$wall") user_t+=("$user") sys_t+=("$sys") rss+=("$kib")
}

median() { /usr/bin/python3 -c 'import sys, statistics; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

printf '%-5s %-9s %-7s %8s %8s %6s %7s %7s %8s %7s\n' \
  size save cpus cp_s clean_s ratio user_s sys_s rss_MiB broken
for size in "${sizes[@]}"; do
  for kind in realistic no-cr; do
    orig="$out/orig-$size-$kind.scp"
    flags=()
    [ "$kind" = no-cr ] && flags=(--no-stray-cr)
    [ -f "$orig" ] || "$gen" "$size" "$orig" 30 "${flags[@]}" > "$out/broken-$size-$kind.txt"
    save="$out/save.scp"
    for cpus in "$all_cpus" "$two_cpus"; do
      cp_t=() clean_t=() user_t=() sys_t=() rss=()
      for ((i = 0; i < pairs; i++)); do
        # Both start from the original in the page cache, nothing else dirty, and a file's
        # worth of pages freed a moment before; they take turns to go first. This VM hands
        # free memory back to its host (free page reporting), and the first touch of a page
        # handed back costs a fault on the host: in an order where the cleaner came second,
        # after an untimed copy of the save had taken the pages freed last, it spent 1.1 to
        # 1.6 s of system time per GiB instead of 0.6 to 0.7 s.
        rm -f "$save" "$out/save.bak" "$out/copy.scp"
        cp "$orig" "$save"
        cp "$orig" "$out/copy.scp"
        sync
        rm -f "$out/copy.scp"
        sync
        if ((i % 2 == 0)); then
          time_cp
          rm -f "$out/copy.scp"
          sync
          time_clean
        else
          time_clean
          rm -f "$out/save.bak"  # the save as it was
          sync
          time_cp
        fi
      done
      rm -f "$save" "$out/save.bak" "$out/copy.scp"
      cp_m=$(median "${cp_t[@]}")
      clean_m=$(median "${clean_t[@]}")
      ratio=$(/usr/bin/python3 -c "print('%.2f' % ($clean_m / $cp_m))")
      rss_max=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
      printf '%-5s %-9s %-7s %8s %8s %6s %7s %7s %8s %7s\n' "$size" "$kind" "$cpus" "$cp_m" \
        "$clean_m" "$ratio" "$(median "${user_t[@]}")" "$(median "${sys_t[@]}")" \
        "$(( (rss_max + 1023) / 1024 ))" "$(cat "$out/broken-$size-$kind.txt")"
    done
  done
done
rm -f "$out/time.txt"
