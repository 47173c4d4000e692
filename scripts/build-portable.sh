#!/usr/bin/env bash
# Builds the portable varnholt-clean, static and for any Linux of its architecture
# (cmake/portable.cmake, docs/portable.md), and packs it with its manual page, licence,
# README (dist/portable/README), systemd units and bash completion, as the package has
# them, as build/portable/varnholt-clean-VERSION-linux-ARCH.tar.gz:
#
#   scripts/build-portable.sh [x86_64|aarch64]...     (both when none is given)
#
# Each architecture has its folder, build/portable-ARCH: the headless preset's settings for
# x86_64, the arm64 preset's (Debian's cross toolchain) for aarch64, tests left to those
# builds, as the code is theirs. The tarball is the same bytes for the same commit: its
# files sorted, owned by root, dated by the commit.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "$*" >&2; exit 1; }
[ $# -gt 0 ] || set -- x86_64 aarch64
out=$PWD/build/portable
mkdir -p "$out"
version=$(cmake -DSOURCE_DIR="$PWD" -P cmake/version.cmake)
stamp=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
for arch in "$@"; do
  build=build/portable-$arch
  case $arch in
    x86_64) preset=headless strip=strip ;;
    aarch64) preset=arm64 strip=aarch64-linux-gnu-strip ;;
    *) fail "no portable build for $arch: x86_64 or aarch64" ;;
  esac
  echo "== portable $arch"
  cmake --preset $preset -B "$build" -DVARNHOLT_PORTABLE=ON -DVARNHOLT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target varnholt-clean
  name=varnholt-clean-$version-linux-$arch
  stage=$out/stage/$name
  rm -rf "$stage" && mkdir -p "$stage"
  "$strip" --strip-all -o "$stage/varnholt-clean" "$build/command/varnholt-clean"
  install -m 644 command/varnholt-clean.1 "$stage/varnholt-clean.1"
  install -m 644 LICENSE "$stage/LICENSE"
  install -D -m 644 -t "$stage/systemd" dist/systemd/*
  install -D -m 644 -t "$stage/bash-completion" dist/bash-completion/varnholt-clean
  sed "s/@VERSION@/$version/g; s/@ARCH@/$arch/g" dist/portable/README >"$stage/README"
  chmod 644 "$stage/README"
  tar -C "$out/stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" \
    -cf - "$name" | gzip -9n >"$out/$name.tar.gz.part"
  mv "$out/$name.tar.gz.part" "$out/$name.tar.gz"
  echo "$out/$name.tar.gz"
done
