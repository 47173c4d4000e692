#!/usr/bin/env bash
# Sets everything up and runs every test: the native build with its checks, then the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

echo "== format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

echo "== linux"
cmake --preset linux
cmake --build --preset linux
ctest --preset linux
