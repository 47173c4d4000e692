#!/usr/bin/env bash
# Sets everything up, builds Varnholt and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset linux
cmake --build --preset linux --target varnholt
exec ./build/linux/app/qt/varnholt
