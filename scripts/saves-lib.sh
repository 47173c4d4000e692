# Sourced by scripts/test-arm64.sh and scripts/test-portable.sh: qemu-user for arm64
# programs, minimal Debian systems made once by mmdebstrap and kept as tarballs, a command
# run inside one, and the four saves that both scripts clean there and with the amd64 build,
# to compare the outcomes byte for byte. Every function needs root.

# The kernel hands arm64 programs to qemu, inside a chroot too. The entry Debian ships opens
# qemu when it is registered (flag F), so that it runs inside a chroot; an entry without
# that flag (registered by another tool) is replaced.
register_qemu_arm64() {
  local misc=/proc/sys/fs/binfmt_misc
  [ -e $misc/register ] || mount -t binfmt_misc binfmt_misc $misc
  local entry=$misc/qemu-aarch64
  if [ -e $entry ] && ! grep -q '^flags: .*F' $entry; then
    echo -1 > $entry
  fi
  [ -e $entry ] || cat /usr/lib/binfmt.d/qemu-aarch64.conf > $misc/register
  grep -qx enabled $entry || echo 1 > $entry
}

# debian_tarball TARBALL SUITE ARCH [MMDEBSTRAP OPTION]...: TARBALL made by mmdebstrap once,
# then kept (a half-made one never counts).
debian_tarball() {
  local tarball=$1 suite=$2 arch=$3
  shift 3
  [ -f "$tarball" ] && return 0
  mkdir -p "$(dirname "$tarball")"
  mmdebstrap --quiet --arch="$arch" --format=tar "$@" \
    "$suite" "$tarball.part" "deb http://deb.debian.org/debian $suite main"
  mv "$tarball.part" "$tarball"
}

# unpack_root ROOT TARBALL: ROOT made anew from TARBALL.
unpack_root() {
  rm -rf "$1"
  mkdir -p "$1"
  tar -C "$1" -xf "$2"
}

# in_root ROOT COMMAND...: COMMAND run in ROOT, in a mount namespace of its own, so that
# /proc and /dev go when the command ends.
in_root() {
  unshare --mount --propagation private --fork -- sh -c \
    'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && exec chroot "$0" "$@"' "$@"
}

# make_saves DIR AMD64_BUILD: the four saves in DIR, each NAME.scp: a realistic save, one
# without stray CRs, the edges, and the system tests' generated save.
make_saves() {
  local saves=$1 amd64=$2
  rm -rf "$saves"
  mkdir -p "$saves"
  "$amd64/bench/varnholt-gensave" 3M "$saves/realistic.scp" 30 >/dev/null
  "$amd64/bench/varnholt-gensave" 1M "$saves/no-cr.scp" 60 --no-stray-cr >/dev/null
  # The edges: LF and CR line ends, lone CRs, headers in any case, MORE1 on the 20th line
  # and on the 21st, a line of several MiB, Windows-1251 text, and no line end at the end.
  python3 - "$saves/edges.scp" <<'PYTHON'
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
PYTHON
  python3 tests/system/gensave.py 2000000 "$saves/generated.scp"
}

# reference_outcomes DIR AMD64_BUILD: the four saves in DIR/saves, and what the amd64
# build's command makes of them in DIR/outcomes/amd64, for same_outcomes.
reference_outcomes() {
  make_saves "$1/saves" "$2"
  rm -rf "$1/outcomes"
  clean_saves "$1/saves" "$1/outcomes/amd64" "$2/command/varnholt-clean"
}

# clean_saves SAVES OUT CLEAN...: each save of SAVES copied to OUT/NAME/sphereworld.scp and
# cleaned there by the command CLEAN... (run in that folder), its log, its standard error
# and its exit status kept beside it.
clean_saves() {
  local saves=$1 out=$2 save name
  shift 2
  for save in "$saves"/*.scp; do
    name=$(basename "$save" .scp)
    mkdir -p "$out/$name" && cp "$save" "$out/$name/sphereworld.scp"
    (cd "$out/$name" && { "$@" sphereworld.scp >log.txt 2>stderr.txt && echo 0 || echo $?; } >status)
  done
}

# clean_saves_in ROOT SAVES OUT CLEAN: the same as clean_saves, in the system at ROOT, by
# the command CLEAN there (a path or a name in its PATH); OUT is left outside ROOT.
clean_saves_in() {
  local root=$1 saves=$2 out=$3 clean=$4 save name
  rm -rf "$root/saves" "$out"
  for save in "$saves"/*.scp; do
    name=$(basename "$save" .scp)
    mkdir -p "$root/saves/$name" && cp "$save" "$root/saves/$name/sphereworld.scp"
  done
  in_root "$root" sh -c 'for dir in /saves/*/; do
    (cd "$dir" && { "$0" sphereworld.scp >log.txt 2>stderr.txt; echo $? >status; })
  done' "$clean"
  mkdir -p "$(dirname "$out")"
  mv "$root/saves" "$out"
}

# same_outcomes SAVES REFERENCE OTHER WHAT: OTHER's outcomes (as clean_saves leaves them)
# are REFERENCE's, byte for byte; each save cleaned with status 0 and its backup the save.
same_outcomes() {
  local saves=$1 reference=$2 other=$3 what=$4 save name dir
  diff -r "$reference" "$other" >/dev/null || {
    diff -rq "$reference" "$other" >&2 || true
    fail "$what: the outcomes differ from the amd64 build's ($other)"
  }
  for save in "$saves"/*.scp; do
    name=$(basename "$save" .scp)
    dir=$other/$name
    cmp -s "$save" "$dir/sphereworld.bak" || fail "$what, $name: the backup is not the save"
    [ "$(cat "$dir/status")" = 0 ] || fail "$what, $name: exit status $(cat "$dir/status") (see $dir)"
    echo "$what, $name: status $(cat "$dir/status"), $(grep -c . "$dir/log.txt") log lines," \
      "$(stat -c %s "$save") bytes cleaned to $(stat -c %s "$dir/sphereworld.scp")," \
      "the same bytes as on amd64"
  done
}
