#!/usr/bin/env bash
# smoke.sh FUZZER CORPUS WORKDIR SECONDS [DICT]: runs FUZZER for SECONDS from a fresh copy
# of the committed CORPUS inside WORKDIR (new inputs land there, never in the source tree),
# then prints how many inputs it ran. Crashing inputs are kept in WORKDIR/artifacts.
set -euo pipefail
fuzzer=$1 corpus=$2 work=$3 seconds=$4 dict=${5:-}

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$corpus"/* "$work/corpus/"
args=(-max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1
      -artifact_prefix="$work/artifacts/")
[ -n "$dict" ] && args+=(-dict="$dict")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
start=$SECONDS
"$fuzzer" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n1)
echo "$(basename "$fuzzer"): ${runs:-?} executions in $((SECONDS - start)) s," \
  "corpus $(ls "$work/corpus" | wc -l) inputs"
if [ "$status" -ne 0 ]; then
  grep -v -e '^#[0-9]' -e '^INFO' "$work/log" | head -n 40
  for f in "$work"/artifacts/*; do
    [ -e "$f" ] && echo "crashing input: $f ($(stat -c %s "$f") bytes)"
  done
  exit "$status"
fi
