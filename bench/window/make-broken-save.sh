#!/usr/bin/env bash
# make-broken-save.sh N FILE: a save with N broken spawn sections, each followed by an
# ordinary item, and one kept spawn section every 1000 items.
set -euo pipefail
n=${1:?usage: make-broken-save.sh N FILE}
out=${2:?usage: make-broken-save.sh N FILE}
awk -v n="$n" 'BEGIN {
  for (i = 0; i < n; i++) {
    printf "[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=0%08x\r\nP=1000,%d,0\r\nAMOUNT=1\r\n\r\n", i, i % 4096
    printf "[WORLDITEM i_gold]\r\nSERIAL=0%08x\r\nAMOUNT=%d\r\n\r\n", n + i, i % 100
    if (i % 1000 == 0) printf "[WORLDITEM I_WORLDGEM_BIT]\r\nMORE1=c_spawn\r\n\r\n"
  }
  printf "[EOF]\r\n"
}' >"$out"
