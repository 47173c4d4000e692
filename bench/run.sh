#!/usr/bin/env bash
# Times varnholt-clean against a durable copy of the same save (cp SAVE COPY && sync COPY),
# run side by side (the commands going first in turn), on all cores and pinned to two, and
# reports medians with their interquartile range, the ratio, the cleaner's user and system
# time and its peak memory; every sample goes to bench/out/samples.txt. Given a second build, it times that build's cleaner in the same rounds, so
# that two trees (today's and a change) are compared on the same machine at the same time.
#
#   bench/run.sh [BUILD_DIR] [SIZES...]     default: build/linux  1M 64M 1G
#   BENCH_BASE=OLD_BUILD_DIR bench/run.sh NEW_BUILD_DIR 1G
#   BENCH_BASE=OLD BENCH_ALSO="THIRD FOURTH" bench/run.sh NEW 1G
#
# Each size is measured on two generated saves: the realistic one (a stray CR in every
# character) and one without any stray CR. Environment:
#   BENCH_BASE      a second build to time beside BUILD_DIR (its command/varnholt-clean); the
#                   new/old column is then the median of the rounds' own ratios
#   BENCH_ALSO      further builds, space-separated, timed in the same rounds too (each its
#                   own line under a row: its median, and its rounds' own ratios to
#                   BUILD_DIR's); their outputs must be BUILD_DIR's bytes as well
#   BENCH_PAIRS     rounds per row (default 9)
#   BENCH_ALL_CPUS  the CPU list for "all cores" (default: every online CPU; on a shared
#                   machine give the cores that are free, e.g. 0-3)
#   BENCH_TWO_CPUS  the CPU list for the two-core rows (default 0,1)
#   BENCH_BROKEN    the percentage of spawn sections that are broken (default 30; 100 makes
#                   about 2.3 million dropped sections, and log lines, per GiB)
# Saves are written to bench/out/ (about three times the largest size is needed). The saves
# are generated with BUILD_DIR's varnholt-gensave, and both cleaners must find the same
# number of broken sections in them (their outputs are compared byte for byte once a row).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/linux}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1M 64M 1G)
clean="$build/command/varnholt-clean"
base="${BENCH_BASE:+$BENCH_BASE/command/varnholt-clean}"
read -r -a also_builds <<< "${BENCH_ALSO:-}"
also=()
for dir in "${also_builds[@]}"; do also+=("$dir/command/varnholt-clean"); done
gen="$build/bench/varnholt-gensave"
pairs="${BENCH_PAIRS:-9}"
broken="${BENCH_BROKEN:-30}"
all_cpus="${BENCH_ALL_CPUS:-0-$(($(nproc) - 1))}"
two_cpus="${BENCH_TWO_CPUS:-0,1}"
out="$root/bench/out"
mkdir -p "$out"
echo "# size save cpus command wall_s user_s sys_s peak_kib" > "$out/samples.txt"
for tool in "$clean" "$gen" ${base:+"$base"} "${also[@]}" /usr/bin/time taskset cmp; do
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

# Every command starts from the same state: the original in the page cache, the save a
# fresh copy of it, nothing else dirty, and a file's worth of pages freed a moment before.
# This VM hands free memory back to its host (free page reporting), and the first touch of a
# page handed back costs a fault on the host; reported pages are handed out last, so a
# command that writes into pages freed a moment before is spared. In an order where the
# cleaner came after an untimed copy of the save had taken the pages freed last, it spent
# 1.1 to 1.6 s of system time per GiB instead of 0.6 to 0.7 s.
fresh() {
  rm -f "$save" "$out/save.bak" "$out/copy.scp"
  cp "$orig" "$save"
  cp "$orig" "$out/copy.scp"
  sync
  rm -f "$out/copy.scp"
  sync
}

sample() { echo "$size $kind $cpus $*" >> "$out/samples.txt"; }

time_cp() {
  local wall user sys kib
  read -r wall user sys kib < <(timed taskset -c "$cpus" sh -c "cp '$orig' '$out/copy.scp' && sync '$out/copy.scp'")
  cp_t+=("$wall")
  sample cp "$wall" "$user" "$sys" "$kib"
}

# time_clean PROGRAM NAME: appends to NAME_t, NAME_user, NAME_sys, NAME_rss.
time_clean() {
  local wall user sys kib
  read -r wall user sys kib < <(timed taskset -c "$cpus" "$1" "$save")
  eval "$2_t+=($wall) $2_user+=($user) $2_sys+=($sys) $2_rss+=($kib)"
  sample "$2" "$wall" "$user" "$sys" "$kib"
}

# The first round of a row keeps each cleaner's output, to compare.
keep_output() {
  if [ "$i" -eq 0 ]; then cp "$save" "$out/cleaned-$1.scp"; fi
}

# The median and, in brackets, the middle half of the samples (a shared machine's outliers
# would make the whole range say little).
stats() { /usr/bin/python3 -c '
import sys, statistics
x = [float(v) for v in sys.argv[1:]]
q = statistics.quantiles(x, n=4) if len(x) > 1 else [x[0]] * 3
print("%.3f [%.3f-%.3f]" % (statistics.median(x), q[0], q[2]))' "$@"; }
median() { /usr/bin/python3 -c 'import sys, statistics; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
ratio() { /usr/bin/python3 -c "print('%.3f' % ($1 / $2))"; }
# The median of the rounds' own ratios: NEW... -- OLD..., round by round.
paired() { /usr/bin/python3 -c '
import sys, statistics
cut = sys.argv.index("--")
new, old = sys.argv[1:cut], sys.argv[cut + 1:]
print("%.3f" % statistics.median(float(n) / float(o) for n, o in zip(new, old)))' "$@"; }
peak_mib() { local kib; kib=$(printf '%s\n' "$@" | sort -n | tail -n 1); echo $(( (kib + 1023) / 1024 )); }

if [ -n "$base" ]; then
  printf '%-5s %-9s %-7s %-21s %-21s %-21s %6s %6s %6s %6s %6s %6s %5s %5s %7s\n' size save \
    cpus cp_s base_s clean_s ratio new/old b_user user b_sys sys b_rss rss broken
else
  printf '%-5s %-9s %-7s %-21s %-21s %6s %7s %7s %8s %7s\n' \
    size save cpus cp_s clean_s ratio user_s sys_s rss_MiB broken
fi
for size in "${sizes[@]}"; do
  for kind in realistic no-cr; do
    orig="$out/orig-$size-$kind-$broken.scp"
    counted="$out/broken-$size-$kind-$broken.txt"
    flags=()
    [ "$kind" = no-cr ] && flags=(--no-stray-cr)
    [ -f "$orig" ] || "$gen" "$size" "$orig" "$broken" "${flags[@]}" > "$counted"
    save="$out/save.scp"
    for cpus in "$all_cpus" "$two_cpus"; do
      cp_t=() new_t=() new_user=() new_sys=() new_rss=()
      old_t=() old_user=() old_sys=() old_rss=()
      commands=(cp new)
      [ -n "$base" ] && commands=(cp old new)
      for ((a = 0; a < ${#also[@]}; a++)); do
        eval "also${a}_t=() also${a}_user=() also${a}_sys=() also${a}_rss=()"
        commands+=("also$a")
      done
      for ((i = 0; i < pairs; i++)); do
        # The commands take turns to go first: round i starts with command i.
        for ((k = 0; k < ${#commands[@]}; k++)); do
          fresh
          command=${commands[(i + k) % ${#commands[@]}]}
          case $command in
            cp) time_cp ;;
            new) time_clean "$clean" new; keep_output new ;;
            old) time_clean "$base" old; keep_output old ;;
            also*) time_clean "${also[${command#also}]}" "$command"; keep_output "$command" ;;
          esac
        done
      done
      rm -f "$save" "$out/save.bak" "$out/copy.scp"
      if [ -n "$base" ] && ! cmp -s "$out/cleaned-old.scp" "$out/cleaned-new.scp"; then
        echo "the two cleaners' outputs differ on $orig" >&2
        exit 1
      fi
      for ((a = 0; a < ${#also[@]}; a++)); do
        cmp -s "$out/cleaned-also$a.scp" "$out/cleaned-new.scp" || {
          echo "${also_builds[a]}'s output differs from $build's on $orig" >&2
          exit 1
        }
      done
      cp_m=$(median "${cp_t[@]}")
      new_m=$(median "${new_t[@]}")
      if [ -n "$base" ]; then
        printf '%-5s %-9s %-7s %-21s %-21s %-21s %6s %6s %6s %6s %6s %6s %5s %5s %7s\n' \
          "$size" "$kind" "$cpus" "$(stats "${cp_t[@]}")" "$(stats "${old_t[@]}")" \
          "$(stats "${new_t[@]}")" "$(ratio "$new_m" "$cp_m")" "$(paired "${new_t[@]}" -- "${old_t[@]}")" \
          "$(median "${old_user[@]}")" "$(median "${new_user[@]}")" \
          "$(median "${old_sys[@]}")" "$(median "${new_sys[@]}")" \
          "$(peak_mib "${old_rss[@]}")" "$(peak_mib "${new_rss[@]}")" \
          "$(cat "$counted")"
      else
        printf '%-5s %-9s %-7s %-21s %-21s %6s %7s %7s %8s %7s\n' "$size" "$kind" "$cpus" \
          "$(stats "${cp_t[@]}")" "$(stats "${new_t[@]}")" "$(ratio "$new_m" "$cp_m")" \
          "$(median "${new_user[@]}")" "$(median "${new_sys[@]}")" \
          "$(peak_mib "${new_rss[@]}")" "$(cat "$counted")"
      fi
      for ((a = 0; a < ${#also[@]}; a++)); do
        eval "t=(\"\${also${a}_t[@]}\") u=(\"\${also${a}_user[@]}\")"
        eval "y=(\"\${also${a}_sys[@]}\") r=(\"\${also${a}_rss[@]}\")"
        printf '  also %s: clean_s %s, /new %s, user %s, sys %s, rss %s\n' "${also_builds[a]}" \
          "$(stats "${t[@]}")" "$(paired "${t[@]}" -- "${new_t[@]}")" "$(median "${u[@]}")" \
          "$(median "${y[@]}")" "$(peak_mib "${r[@]}")"
      done
      rm -f "$out"/cleaned-*.scp
    done
  done
done
rm -f "$out/time.txt"
