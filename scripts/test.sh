#!/usr/bin/env bash
# Sets everything up and runs every test: formatting, the Linux build (engine, window,
# the command on real file systems, the 3 GiB save, the two .deb files and lintian), the
# build without the window (the command's package alone), the
# same under AddressSanitizer and UBSan, the fuzz targets for a bounded time, and the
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

echo "== headless"
cmake --preset headless
cmake --build --preset headless
bash scripts/check-deb.sh build/headless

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
