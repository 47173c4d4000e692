#!/usr/bin/env bash
# The command on 64-bit ARM: cross-builds it with Debian's cross toolchain (build/arm64), runs
# the engine's and the command's tests and the system suites that fit under qemu-user, makes
# varnholt-clean_VERSION_arm64.deb and checks it as the amd64 one is checked, installs it with
# apt into a minimal arm64 Debian 12 made by mmdebstrap, and cleans saves there that the
# amd64 build (AMD64_BUILD, default build/linux, built already) cleans too: the saves, their
# backups, the logs and the exit statuses must be the same bytes.
#
#   scripts/test-arm64.sh [AMD64_BUILD]
#
# Runs as root (it registers qemu-user for arm64 programs with the kernel, and makes and
# enters a chroot). Safe to run again: the arm64 Debian is made once and kept as a tarball in
# build/arm64/debian, the chroot is unpacked anew from it on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/arm64
amd64=${1:-build/linux}
jobs=${ARM64_JOBS:-2}
fail() { echo "$*" >&2; exit 1; }
source scripts/saves-lib.sh
[ "$(id -u)" -eq 0 ] || fail "scripts/test-arm64.sh needs root (binfmt_misc, chroot)"
[ -x "$amd64/command/varnholt-clean" ] || fail "no amd64 command in $amd64: build it first"
amd64=$(realpath "$amd64")

echo "== arm64: qemu-user for arm64 programs"
register_qemu_arm64

echo "== arm64: build"
cmake --preset arm64
cmake --build --preset arm64 -j "$jobs"

echo "== arm64: tests under qemu-user"
bash scripts/arm64-env.sh ctest --preset arm64 -j "$jobs" -LE giant

echo "== arm64: package"
bash scripts/check-deb.sh $build
deb=$(ls $build/package/varnholt-clean_*_arm64.deb)

echo "== arm64: Debian 12 for arm64"
debian=$PWD/$build/debian
# Essential and apt, with apt's package lists kept, so that apt in the chroot can resolve
# the package's dependencies.
debian_tarball "$debian/bookworm-arm64.tar" bookworm arm64 --variant=apt \
  --skip=cleanup/apt/lists --aptopt='Acquire::Check-Valid-Until "false"'
root=$debian/root
unpack_root "$root" "$debian/bookworm-arm64.tar"
cp "$deb" "$root/tmp/"
in_chroot() { in_root "$root" "$@"; }
[ "$(in_chroot uname -m)" = aarch64 ] || fail "the chroot does not run arm64 programs"
in_chroot apt-get install -y "/tmp/$(basename "$deb")" </dev/null >"$debian/apt.log" 2>&1 || {
  cat "$debian/apt.log" >&2
  fail "apt could not install $deb in the arm64 Debian"
}
in_chroot dpkg-query -W -f='installed: ${Package} ${Version} ${Architecture}, Depends: ${Depends}\n' \
  varnholt-clean

echo "== arm64: the same saves cleaned on amd64 and on arm64"
reference_outcomes "$debian" "$amd64"
saves=$debian/saves outcomes=$debian/outcomes
clean_saves_in "$root" "$saves" "$outcomes/arm64" varnholt-clean
same_outcomes "$saves" "$outcomes/amd64" "$outcomes/arm64" arm64
rm -rf "$root"
echo "arm64: built, tested under qemu-user, packaged, installed and run in Debian 12 for arm64"
