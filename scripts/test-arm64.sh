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
[ "$(id -u)" -eq 0 ] || fail "scripts/test-arm64.sh needs root (binfmt_misc, chroot)"
[ -x "$amd64/command/varnholt-clean" ] || fail "no amd64 command in $amd64: build it first"
amd64=$(realpath "$amd64")

echo "== arm64: qemu-user for arm64 programs"
# The kernel hands arm64 programs to qemu, the system suites' and the chroot's alike. The
# entry Debian ships opens qemu when it is registered (flag F), so that it runs inside a
# chroot too; an entry without that flag (registered by another tool) is replaced.
misc=/proc/sys/fs/binfmt_misc
[ -e $misc/register ] || mount -t binfmt_misc binfmt_misc $misc
entry=$misc/qemu-aarch64
if [ -e $entry ] && ! grep -q '^flags: .*F' $entry; then
  echo -1 > $entry
fi
[ -e $entry ] || cat /usr/lib/binfmt.d/qemu-aarch64.conf > $misc/register
grep -qx enabled $entry || echo 1 > $entry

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
tarball=$debian/bookworm-arm64.tar
mkdir -p "$debian"
if [ ! -f "$tarball" ]; then
  # Essential and apt, with apt's package lists kept, so that apt in the chroot can resolve
  # the package's dependencies.
  mmdebstrap --quiet --arch=arm64 --variant=apt --format=tar --skip=cleanup/apt/lists \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    bookworm "$tarball.part" "deb http://deb.debian.org/debian bookworm main"
  mv "$tarball.part" "$tarball"
fi
root=$debian/root
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
cp "$deb" "$root/tmp/"
# In a mount namespace of its own: /proc and /dev go when the command ends.
in_chroot() {
  unshare --mount --propagation private --fork -- sh -c \
    'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && exec chroot "$0" "$@"' \
    "$root" "$@"
}
[ "$(in_chroot uname -m)" = aarch64 ] || fail "the chroot does not run arm64 programs"
in_chroot apt-get install -y "/tmp/$(basename "$deb")" </dev/null >"$debian/apt.log" 2>&1 || {
  cat "$debian/apt.log" >&2
  fail "apt could not install $deb in the arm64 Debian"
}
in_chroot dpkg-query -W -f='installed: ${Package} ${Version} ${Architecture}, Depends: ${Depends}\n' \
  varnholt-clean

echo "== arm64: the same saves cleaned on amd64 and on arm64"
saves=$debian/saves
rm -rf "$saves"
mkdir -p "$saves"
"$amd64/bench/varnholt-gensave" 3M "$saves/realistic.scp" 30 >/dev/null
"$amd64/bench/varnholt-gensave" 1M "$saves/no-cr.scp" 60 --no-stray-cr >/dev/null
# The edges: LF and CR line ends, lone CRs, headers in any case, MORE1 on the 20th line and
# on the 21st, a line of several MiB, Windows-1251 text, and no line end at the end.
python3 - "$saves/edges.scp" <<'EOF'
import sys
spawn = b"[WORLDITEM I_WORLDGEM_BIT]"
body = lambda n: b"".join(b"P=%d,%d\r\n" % (i, i) for i in range(n))
parts = [
    b"[HEADER]\r\nVERSION=1\n\r\n",
    spawn + b"\r\n" + body(19) + b"MORE1=01\r\n\r\n",   # MORE1 on the 20th line: kept
    spawn + b"\r\n" + body(20) + b"MORE1=01\r\n\r\n",   # on the 21st: dropped
    spawn.lower() + b"\nSERIAL=1\n\n",                    # no MORE1: dropped
    b"[WORLDCHAR c_man]\rNAME=\xc8\xe2\xe0\xed\r\r\n" + b"x" * (5 << 20) + b"\r\n\r\n",
    spawn + b"\r\n" + b"more1=2\r\n",
    spawn + b"\r\nSERIAL=2",
]
open(sys.argv[1], "wb").write(b"".join(parts))
EOF
python3 tests/system/gensave.py 2000000 "$saves/generated.scp"
outcomes=$debian/outcomes
rm -rf "$outcomes" "$root/saves"
mkdir -p "$outcomes/amd64" "$root/saves"
amd64_clean=$amd64/command/varnholt-clean
for save in "$saves"/*.scp; do
  name=$(basename "$save" .scp)
  for dir in "$outcomes/amd64/$name" "$root/saves/$name"; do
    mkdir -p "$dir" && cp "$save" "$dir/sphereworld.scp"
  done
  (cd "$outcomes/amd64/$name" && { "$amd64_clean" sphereworld.scp >log.txt 2>stderr.txt; echo $? >status; })
  in_chroot sh -c "cd /saves/$name && { varnholt-clean sphereworld.scp >log.txt 2>stderr.txt; echo \$? >status; }"
done
mv "$root/saves" "$outcomes/arm64"
diff -r "$outcomes/amd64" "$outcomes/arm64" >/dev/null || {
  diff -rq "$outcomes/amd64" "$outcomes/arm64" >&2 || true
  fail "the arm64 command's outcomes differ from the amd64 one's ($outcomes)"
}
for save in "$saves"/*.scp; do
  name=$(basename "$save" .scp)
  dir=$outcomes/arm64/$name
  cmp -s "$save" "$dir/sphereworld.bak" || fail "$name: the backup is not the save"
  [ "$(cat "$dir/status")" = 0 ] || fail "$name: exit status $(cat "$dir/status") (see $dir)"
  echo "$name: status $(cat "$dir/status"), $(grep -c . "$dir/log.txt") log lines," \
    "$(stat -c %s "$save") bytes cleaned to $(stat -c %s "$dir/sphereworld.scp")," \
    "the same bytes on amd64 and arm64"
done
rm -rf "$root"
echo "arm64: built, tested under qemu-user, packaged, installed and run in Debian 12 for arm64"
