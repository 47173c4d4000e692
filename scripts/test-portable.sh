#!/usr/bin/env bash
# The portable varnholt-clean (docs/portable.md): builds both tarballs
# (scripts/build-portable.sh), checks that each holds its program, manual page, licence and
# README and that the program is static (no loader, no library) and hardened, then installs
# each, as its README says, into minimal Debian 11, 12 and 13 systems of its architecture
# (arm64 under qemu-user) and cleans there the four saves of scripts/test-arm64.sh, which
# must come out the same bytes, logs and statuses as with the amd64 build (AMD64_BUILD,
# default build/linux, built already).
#
#   scripts/test-portable.sh [AMD64_BUILD]
#
# Runs as root (binfmt_misc, chroot). The Debian systems (mmdebstrap's essential variant, no
# apt: the program needs nothing of them) are made once, at the same time, and kept as
# tarballs in build/portable/debian; each run unpacks them anew.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "$*" >&2; exit 1; }
source scripts/saves-lib.sh
[ "$(id -u)" -eq 0 ] || fail "scripts/test-portable.sh needs root (binfmt_misc, chroot)"
amd64=${1:-build/linux}
[ -x "$amd64/command/varnholt-clean" ] || fail "no amd64 command in $amd64: build it first"
amd64=$(realpath "$amd64")
suites=(bullseye bookworm trixie)
debian=$PWD/build/portable/debian

echo "== portable: the Debian systems"
register_qemu_arm64
mkdir -p "$debian"
pids=()
for suite in "${suites[@]}"; do
  for arch in amd64 arm64; do
    debian_tarball "$debian/$suite-$arch.tar" $suite $arch --variant=essential \
      >"$debian/$suite-$arch.log" 2>&1 &
    pids+=($!)
  done
done

# Debian 13's validators for the window's metainfo and desktop entry, which must pass
# there as well as with Debian 12's (scripts/check-deb.sh).
debian_tarball "$debian/trixie-amd64-validators.tar" trixie amd64 --variant=essential \
  --include=appstream,desktop-file-utils >"$debian/trixie-amd64-validators.log" 2>&1 &
pids+=($!)

bash scripts/build-portable.sh x86_64 aarch64
version=$(cmake -DSOURCE_DIR="$PWD" -P cmake/version.cmake)

echo "== portable: the tarballs"
for arch in x86_64 aarch64; do
  name=varnholt-clean-$version-linux-$arch
  tarball=build/portable/$name.tar.gz
  want=$(printf "$name/%s\n" "" LICENSE README varnholt-clean varnholt-clean.1 \
    bash-completion/ bash-completion/varnholt-clean systemd/ systemd/varnholt-clean@.service \
    systemd/varnholt-clean-check@.service systemd/varnholt-clean-check@.timer | sort)
  [ "$(tar -tzf "$tarball" | sort)" = "$want" ] || fail "$tarball holds: $(tar -tzf "$tarball")"
  program=$(mktemp -d)
  tar -C "$program" -xzf "$tarball" "$name/varnholt-clean"
  elf=$program/$name/varnholt-clean
  header=$(readelf -hW "$elf") segments=$(readelf -lW "$elf") dynamic=$(readelf -dW "$elf")
  rm -rf "$program"
  machine=X86-64 && [ $arch = aarch64 ] && machine=AArch64
  grep -q "Machine:.*$machine" <<<"$header" || fail "$tarball: not a program for $arch"
  # Static: no loader named, no library needed. Still position-independent (static-pie),
  # with read-only relocations bound at start, as the packages' programs are.
  grep -q INTERP <<<"$segments" && fail "$tarball: its program names a loader"
  grep -q NEEDED <<<"$dynamic" && fail "$tarball: its program needs libraries"
  grep -q 'Type:.*DYN' <<<"$header" || fail "$tarball: its program is not position-independent"
  grep -q GNU_RELRO <<<"$segments" || fail "$tarball: its program has no relro"
  grep -Eq '\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || fail "$tarball: its program is not bound now"
  echo "$tarball: static, position-independent, relro, bound now"
done

for pid in "${pids[@]}"; do
  wait "$pid" || {
    cat "$debian"/*.log >&2
    fail "mmdebstrap could not make every Debian system"
  }
done

echo "== portable: the window's metainfo and desktop entry with Debian 13's validators"
root=$debian/root
unpack_root "$root" "$debian/trixie-amd64-validators.tar"
cp app/qt/io.github.varnholt.Varnholt.metainfo.xml app/qt/io.github.varnholt.Varnholt.desktop \
  "$root/tmp/"
in_root "$root" appstreamcli validate --no-net --pedantic /tmp/io.github.varnholt.Varnholt.metainfo.xml
in_root "$root" desktop-file-validate /tmp/io.github.varnholt.Varnholt.desktop
rm -rf "$root"

echo "== portable: installed and run in Debian 11, 12 and 13"
reference_outcomes "$debian" "$amd64"
saves=$debian/saves outcomes=$debian/outcomes
for suite in "${suites[@]}"; do
  for arch in amd64 arm64; do
    machine=x86_64 && [ $arch = arm64 ] && machine=aarch64
    name=varnholt-clean-$version-linux-$machine
    root=$debian/root
    unpack_root "$root" "$debian/$suite-$arch.tar"
    cp "build/portable/$name.tar.gz" "$root/tmp/"
    # As the README says, with the system's own tar and install.
    in_root "$root" sh -ec "cd /tmp && tar -xzf $name.tar.gz && cd $name &&
      install -m 755 varnholt-clean /usr/local/bin/varnholt-clean &&
      install -D -m 644 varnholt-clean.1 /usr/local/share/man/man1/varnholt-clean.1 &&
      install -D -m 644 -t /usr/local/lib/systemd/system systemd/* &&
      install -D -m 644 -t /usr/local/share/bash-completion/completions \
        bash-completion/varnholt-clean"
    [ -f "$root/usr/local/lib/systemd/system/varnholt-clean@.service" ] ||
      fail "$suite-$arch: the README's lines did not install the units"
    [ "$(in_root "$root" uname -m)" = $machine ] || fail "$suite-$arch does not run $machine programs"
    said=$(in_root "$root" /usr/local/bin/varnholt-clean --version | head -n1)
    [ "$said" = "varnholt-clean (Varnholt) $version" ] || fail "$suite-$arch: --version says $said"
    clean_saves_in "$root" "$saves" "$outcomes/$suite-$arch" /usr/local/bin/varnholt-clean
    same_outcomes "$saves" "$outcomes/amd64" "$outcomes/$suite-$arch" "Debian $suite $arch"
    # Root in the folder of a user that /etc/passwd does not know, on a system whose
    # nsswitch.conf names a service beside files: the run becomes that user, and the
    # program never loads the service's module (one built for the system's glibc, not for
    # the program's).
    printf 'passwd: files varnholttest\ngroup: files varnholttest\n' >"$root/etc/nsswitch.conf"
    mkdir -p "$root/srv/shard" && cp "$saves/edges.scp" "$root/srv/shard/sphereworld.scp"
    chown -R 4242:4242 "$root/srv/shard"
    trace=$debian/nss-$suite-$arch.trace
    strace -f -qq -e trace=openat -o "$trace" unshare --mount --propagation private --fork -- \
      chroot "$root" /usr/local/bin/varnholt-clean -q /srv/shard/sphereworld.scp ||
      fail "$suite-$arch: root in a folder of user 4242: exit $?"
    [ "$(stat -c %u "$root/srv/shard/sphereworld.scp")" = 4242 ] ||
      fail "$suite-$arch: the cleaned save is not user 4242's"
    grep libnss_ "$trace" && fail "$suite-$arch: the program looked for an NSS module ($trace)"
    echo "Debian $suite $arch: root in a folder of a user without an entry, no NSS module looked for"
    rm -rf "$root"
  done
done
echo "portable: both tarballs static, installed and run in Debian 11, 12 and 13 (amd64, arm64)"
