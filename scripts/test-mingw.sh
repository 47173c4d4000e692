#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 and runs every Windows test under Wine:
# the engine's tests, the Win32 file layer's, and the window's at 96 and at 192 DPI. Wine
# draws on its null graphics driver, so no X server is needed. Non-interactive; safe to
# run again, and from a state without build/mingw.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/mingw
prefix=$PWD/$build/wineprefix  # the WINEPREFIX of the mingw test preset
hidpi=$prefix-192dpi           # its twin at 200%, used by the window tests' second run
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

echo "== mingw: build"
cmake --preset mingw
cmake --build --preset mingw -j 2

quiet() { "$@" </dev/null >/dev/null 2>&1; }

# A prefix costs seconds to make, so it is made once and kept under the build folder.
# The null driver must be set before anything draws; LogPixels is the prefix's DPI.
make_prefix() {
  local dir=$1 dpi=$2
  [ -f "$dir/.varnholt-ready" ] && return 0
  rm -rf "$dir"
  if [ "$dpi" != 96 ] && [ -f "$prefix/.varnholt-ready" ]; then
    cp -a "$prefix" "$dir"  # a copy is much faster than a second wineboot
    rm -f "$dir/.varnholt-ready"
  else
    mkdir -p "$dir"
    WINEPREFIX=$dir quiet wineboot -i
    WINEPREFIX=$dir quiet wineserver -w
    WINEPREFIX=$dir quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  fi
  WINEPREFIX=$dir quiet wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$dpi" /f
  WINEPREFIX=$dir quiet wineserver -w
  touch "$dir/.varnholt-ready"
}

echo "== mingw: wine prefixes"
make_prefix "$prefix" 96
make_prefix "$hidpi" 192

# Wine's services would inherit ctest's pipes and hold every test open for seconds: start
# them first, with their standard streams on /dev/null, and stop them at the end.
stop_wine() {
  for p in "$prefix" "$hidpi"; do WINEPREFIX=$p quiet wineserver -k || true; done
}
trap stop_wine EXIT
# A program that idles (notepad, drawing nowhere) keeps each prefix's desktop open: else the
# desktop closes between two tests, and the next window test starts a new desktop process
# that outlives it by seconds, holding ctest's pipe. wineserver -k ends it too.
for p in "$prefix" "$hidpi"; do
  WINEPREFIX=$p quiet wineserver -p || true  # one left running by an interrupted run serves
  WINEPREFIX=$p quiet wine wineboot || true
  WINEPREFIX=$p quiet wine notepad &
done

# A volume of a few blocks for the test of a full one: a tmpfs, with a folder in it marked
# immutable, where a create fails for want of leave, as one on a full FAT volume does under
# Windows. Mounting takes root; without it (or without the mount) the test skips.
full=$PWD/$build/full-volume
release_full() {
  if mountpoint -q "$full"; then
    chattr -i "$full/closed" 2>/dev/null || true
    umount "$full"
  fi
}
trap 'stop_wine; release_full' EXIT
mkdir -p "$full"
release_full
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k varnholt-full "$full" 2>/dev/null; then
  if mkdir "$full/closed" && chattr +i "$full/closed" 2>/dev/null; then
    export VARNHOLT_FULL_VOLUME="Z:${full//\//\\}"
  else
    release_full
  fi
fi

echo "== mingw: tests under Wine"
# MINGW_TESTS=REGEX runs only those tests, and nothing after them (a quick look at a few).
ctest --preset mingw ${MINGW_TESTS:+-R "$MINGW_TESTS"}
release_full
[ -z "${MINGW_TESTS:-}" ] || exit 0

echo "== mingw: saves around a FAT cluster, through FUSE, under Wine"
# Exit 77: it cannot run here (no FUSE device, say), which is no failure.
WINEPREFIX=$prefix python3 tests/system/fat_sizes.py --wine "$build/command/varnholt-clean.exe" ||
  [ $? -eq 77 ]

echo "== mingw: package"
# The zip of an earlier commit, named by its version, would be listed too.
rm -f "$build"/package/varnholt-*.zip
(cd "$build" && cpack -G ZIP -B package >/dev/null)
zip=$(ls "$build"/package/varnholt-*.zip)
listing=$(cmake -E tar tf "$zip")
echo "$zip:" $listing
[ "$(echo "$listing" | LC_ALL=C sort | tr '\n' ' ')" = \
  "LICENSE.txt README-windows.txt changelog.txt varnholt-clean.exe varnholt.exe " ] || {
  echo "unexpected contents of $zip" >&2
  exit 1
}
# Its texts end every line in CR LF, whatever line ends the checkout has.
unzipped=$build/package/unzipped
rm -rf "$unzipped" && mkdir -p "$unzipped"
(zip=$PWD/$zip && cd "$unzipped" && cmake -E tar xf "$zip")
for text in "$unzipped"/*.txt; do
  [ -s "$text" ] && ! grep -q $'[^\r]$\|^$' "$text" || {
    echo "$zip: $(basename "$text") has a line that does not end in CR LF" >&2
    exit 1
  }
done
