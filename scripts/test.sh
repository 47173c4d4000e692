#!/usr/bin/env bash
# Sets everything up and runs every test: formatting, the Linux build (engine, window,
# the command on real file systems, the 3 GiB save, the two .deb files and lintian), the
# mutants its tests must catch (scripts/mutants.sh), the build without the window (the
# command's package alone), the command built for arm64 and tested under qemu-user,
# packaged, and run in an arm64 Debian against the Linux build; the portable (static)
# command for x86-64 and arm64, run in Debian 11, 12 and 13; the Linux build under
# AddressSanitizer and UBSan, the fuzz targets for a bounded time, and the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

echo "== format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

echo "== linux"
cmake --preset linux -DVARNHOLT_GIANT_TEST=ON
cmake --build --preset linux
ctest --preset linux
bash scripts/check-deb.sh

echo "== mutants"
# Each promise broken on purpose in a copy of the tree: its tests must fail.
bash scripts/mutants.sh

echo "== headless"
cmake --preset headless
cmake --build --preset headless
bash scripts/check-deb.sh build/headless

echo "== arm64"
# As root: it registers qemu-user with the kernel and enters an arm64 chroot.
if [ "$(id -u)" -eq 0 ]; then bash scripts/test-arm64.sh build/linux
else sudo bash scripts/test-arm64.sh build/linux; fi

echo "== portable"
# The static command for x86-64 and arm64, run in Debian 11, 12 and 13 (root: chroots).
if [ "$(id -u)" -eq 0 ]; then bash scripts/test-portable.sh build/linux
else sudo bash scripts/test-portable.sh build/linux; fi

echo "== linux-asan"
cmake --preset linux-asan
cmake --build --preset linux-asan
ctest --preset linux-asan -LE 'system|giant'

echo "== fuzz"
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

echo "== mingw"
bash scripts/test-mingw.sh
