#!/usr/bin/env bash
# Runs a command where the arm64 cross build's programs start as on an arm64 Debian: in a
# mount namespace of its own, the cross toolchain's loader and C and C++ libraries are laid
# over /usr/lib at their arm64 paths (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu),
# for this command and its children alone; the kernel hands the programs to qemu-user (the
# binfmt entry that scripts/test-arm64.sh registers). Needs root.
#
#   scripts/arm64-env.sh ctest --preset arm64
#
# qemu's own prefix for the libraries (-L, QEMU_LD_PREFIX) would not do: it shows every
# absolute path that exists under the prefix in its place, "/" among them, so a walk of a
# path from "/" would start in the cross toolchain's folder.
set -euo pipefail
cross=/usr/aarch64-linux-gnu/lib
layer=$(cd "$(dirname "$0")/.." && pwd)/build/arm64/loader-layer
rm -rf "$layer"
mkdir -p "$layer/aarch64-linux-gnu"
ln -s "$cross/ld-linux-aarch64.so.1" "$layer/ld-linux-aarch64.so.1"
for lib in "$cross"/*.so.*; do ln -s "$lib" "$layer/aarch64-linux-gnu/"; done
exec unshare --mount --propagation private -- sh -c \
  'mount -t overlay varnholt-arm64 -o "lowerdir=$0:/usr/lib" /usr/lib && exec "$@"' "$layer" "$@"
