#!/usr/bin/env bash
# Builds the two .deb files from build/linux and checks them: varnholt-clean holds the
# command, its manual page, systemd units, bash completion and documents, and depends on the
# C and C++ runtimes only, each with its least version; varnholt holds the window with its
# manual page, desktop entry, icons, metainfo, MIME type and documents. Each carries its
# copyright and changelog and says this tree's version, as both programs' --version does;
# lintian --pedantic finds no error, no warning and no hardening flaw; both programs are
# hardened; the manual pages render without a warning; the desktop entry, the metainfo, the
# MIME type and the units validate; the completion offers --help's options. A build without
# the window (the headless preset, the arm64 cross build) makes and checks the command's
# package alone, for its own architecture.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/linux}
fail() { echo "$*" >&2; exit 1; }
(cd "$build" && rm -rf package && cpack -G DEB -B package >/dev/null)
with_window=false
grep -q '^VARNHOLT_BUILD_UI:BOOL=ON$' "$build/CMakeCache.txt" && with_window=true
command_deb=$(ls "$build"/package/varnholt-clean_*.deb)
debs=("$command_deb")
if $with_window; then
  window_deb=$(ls "$build"/package/varnholt_*.deb)
  debs+=("$window_deb")
fi
[ "$(ls "$build"/package/*.deb | wc -l)" -eq ${#debs[@]} ] ||
  fail "expected ${#debs[@]} package(s) in $build/package"
arch=$(dpkg-deb -f "$command_deb" Architecture)
case $arch in
  amd64) loader=ld-linux-x86-64.so.2 ;;
  arm64) loader=ld-linux-aarch64.so.1 ;;
  *) fail "$command_deb: an architecture this check does not know: $arch" ;;
esac
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
done

# Every file a package holds, exactly (directories aside).
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
expect_files() {
  local deb=$1; shift
  local want
  want=$(printf '%s\n' "$@" | sort)
  [ "$(files "$deb")" = "$want" ] || {
    diff <(echo "$want") <(files "$deb") >&2 || true
    fail "$deb: unexpected contents (< missing, > extra)"
  }
}
doc=usr/share/doc
units=usr/lib/systemd/system
expect_files "$command_deb" usr/bin/varnholt-clean usr/share/man/man1/varnholt-clean.1.gz \
  $units/varnholt-clean@.service $units/varnholt-clean-check@.service \
  $units/varnholt-clean-check@.timer usr/share/bash-completion/completions/varnholt-clean \
  $doc/varnholt-clean/copyright $doc/varnholt-clean/changelog.gz \
  $doc/varnholt-clean/README.md.gz $doc/varnholt-clean/command.md.gz \
  $doc/varnholt-clean/run.md.gz $doc/varnholt-clean/portable.md.gz
if $with_window; then
  icons=()
  for size in 16 24 32 48 64 128 256; do
    icons+=("usr/share/icons/hicolor/${size}x${size}/apps/varnholt.png")
  done
  expect_files "$window_deb" usr/bin/varnholt usr/share/man/man1/varnholt.1.gz \
    usr/share/applications/io.github.varnholt.Varnholt.desktop \
    usr/share/metainfo/io.github.varnholt.Varnholt.metainfo.xml \
    "${icons[@]}" usr/share/icons/hicolor/scalable/apps/varnholt.svg \
    usr/share/mime/packages/io.github.varnholt.Varnholt.xml \
    $doc/varnholt/copyright $doc/varnholt/changelog.gz $doc/varnholt/README.md.gz \
    $doc/varnholt/run.md.gz
fi

# The command's package pulls in nothing of a desktop: its Depends name the C and C++
# runtimes only, and its program loads no other library.
depends=$(dpkg-deb -f "$command_deb" Depends)
echo "varnholt-clean Depends: $depends"
for dep in $(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|/\n/g'); do
  case $dep in
    libc6 | libstdc++6 | libgcc-s1) ;;
    *) fail "varnholt-clean depends on $dep, not a C or C++ runtime" ;;
  esac
done
# Each runtime with the least version the program needs (dpkg-shlibdeps', or for the cross
# build's libstdc++ cmake/packaging.cmake's): without one, apt would install the program
# beside a runtime too old for it.
while IFS= read -r dep; do
  [[ $dep =~ \(\>=\ [^\)]+\) ]] || fail "varnholt-clean depends on '$dep' of any version"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
if $with_window; then
  grep -q "varnholt-clean (= " <<<"$(dpkg-deb -f "$window_deb" Recommends)" ||
    fail "varnholt does not recommend varnholt-clean of its version"
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$command_deb" "$unpacked"
if $with_window; then dpkg-deb -x "$window_deb" "$unpacked"; fi

# The version: this tree's (cmake/version.cmake), so that a package of a later commit
# upgrades this one; the same in both packages and in both programs' --version; and not
# before the newest entry of the changelog the packages carry.
version=$(cmake -DSOURCE_DIR="$PWD" -P cmake/version.cmake)
echo "version: $version"
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "$deb: version $(dpkg-deb -f "$deb" Version), not this tree's $version (build it again)"
done
run=()
if [ "$arch" = arm64 ] && [ "$(uname -m)" != aarch64 ]; then
  run=(qemu-aarch64-static -L /usr/aarch64-linux-gnu)
fi
programs=(varnholt-clean)
if $with_window; then programs+=(varnholt); fi
for program in "${programs[@]}"; do
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY "${run[@]}" "$unpacked/usr/bin/$program" --version |
    head -n1)
  [ "$said" = "$program (Varnholt) $version" ] || fail "$program --version says: $said"
done
newest=$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)
dpkg --compare-versions "$newest" le "$version" ||
  fail "cmake/debian/changelog's newest entry $newest is after the build's version $version"
needed=$(readelf -dW "$unpacked/usr/bin/varnholt-clean" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "varnholt-clean NEEDED:" $needed
for lib in $needed; do
  case $lib in
    libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1 | "$loader") ;;
    *) fail "varnholt-clean loads $lib" ;;
  esac
done

# Hardened as hardening-check sees it: PIE, read-only relocations bound at start, the stack
# protector, and fortified calls. Every object of the build was compiled with
# _FORTIFY_SOURCE=2, and lintian finds fortified calls in both programs.
# (Each readelf output is read whole: grep -q ending a pipe early fails it under pipefail.)
for program in "${programs[@]}"; do
  elf=$unpacked/usr/bin/$program
  header=$(readelf -hW "$elf") segments=$(readelf -lW "$elf") dynamic=$(readelf -dW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q 'Type:.*DYN' <<<"$header" || fail "$program is not a PIE"
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no relro"
  grep -Eq '\(BIND_NOW\)|\(FLAGS\).*\bNOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" ||
    fail "$program is not bound now"
  grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$program has no stack protector"
  if [ "$program" = varnholt-clean ]; then
    grep -Eq ' __[a-z]+_chk@' <<<"$symbols" || fail "$program calls no fortified function"
  fi
done
if [ -f "$build/compile_commands.json" ]; then
  python3 - "$build/compile_commands.json" <<'EOF' || fail "objects built without hardening"
import json, sys
bare = [e["file"] for e in json.load(open(sys.argv[1]))
        if "-D_FORTIFY_SOURCE=2" not in e["command"]
        or "-fstack-protector-strong" not in e["command"]]
for f in bare:
    print("not hardened:", f, file=sys.stderr)
sys.exit(1 if bare else 0)
EOF
fi

# lintian warns when run as root; its findings are what count. Informational and pedantic
# notes are shown and allowed, but not a hardening one.
report=$(lintian --allow-root --pedantic --display-info "${debs[@]}" 2>&1 || true)
echo "$report"
grep -q '^[EW]:' <<<"$report" && fail "lintian found errors or warnings"
grep -q 'hardening-' <<<"$report" && fail "lintian found a program not hardened"

pages=(command/varnholt-clean.1)
if $with_window; then pages+=(app/qt/varnholt.1); fi
for page in "${pages[@]}"; do
  warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page has warnings: $warnings"
done
if $with_window; then
  desktop-file-validate "$unpacked/usr/share/applications/io.github.varnholt.Varnholt.desktop"
  appstreamcli validate --no-net \
    "$unpacked/usr/share/metainfo/io.github.varnholt.Varnholt.metainfo.xml"
  # The metainfo's newest release is the changelog's newest entry (both are written at a
  # release: docs/portable.md).
  released=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
    "$unpacked/usr/share/metainfo/io.github.varnholt.Varnholt.metainfo.xml" | head -n1)
  [ "$released" = "$newest" ] ||
    fail "the metainfo's newest release $released is not the changelog's $newest"
  # The MIME type the desktop entry names is the one the package defines, and its
  # definition builds into a MIME database that gives it to a save's name in any case.
  mime=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' \
    "$unpacked/usr/share/mime/packages/io.github.varnholt.Varnholt.xml")
  desktop=$unpacked/usr/share/applications/io.github.varnholt.Varnholt.desktop
  grep -qx "MimeType=$mime;" "$desktop" ||
    fail "the desktop entry does not name the MIME type $mime"
  mkdir -p "$unpacked/mime-db/packages"
  cp "$unpacked/usr/share/mime/packages/io.github.varnholt.Varnholt.xml" \
    "$unpacked/mime-db/packages/"
  errors=$(XDG_DATA_DIRS=$unpacked update-mime-database "$unpacked/mime-db" 2>&1)
  [ -z "$errors" ] || fail "the MIME type's definition: $errors"
  grep -qx "50:$mime:\*\.scp" "$unpacked/mime-db/globs2" ||  # no ":cs": any letter case
    fail "the MIME database gives *.scp no type $mime"
fi

# The units: systemd-analyze verify on an instance of each (the save /srv/shard/
# sphereworld.scp), in a root of this machine's own units with the package's files laid
# over them, so that the program the units start and the manual page they name are the
# package's. systemd warns of an unknown key without failing: any word from it fails.
units_root=$unpacked/units-root
mkdir -p "$units_root/usr/lib/systemd/system"
cp -a /lib/systemd/system/. "$units_root/usr/lib/systemd/system/"
instances=()
for unit in "$unpacked/$units"/*; do
  name=$(basename "$unit")
  name=${name/@./@$(systemd-escape --path /srv/shard/sphereworld.scp).}
  cp "$unit" "$units_root/usr/lib/systemd/system/$name"
  instances+=("/usr/lib/systemd/system/$name")
done
cp -a "$unpacked/usr/bin" "$units_root/usr/"
said=$(MANPATH=$unpacked/usr/share/man systemd-analyze verify --root="$units_root" \
  "${instances[@]}" 2>&1) || fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"

# The bash completion offers exactly the options --help lists, and as a save's name the
# files named *.scp in any letter case and folders, nothing else.
complete_words() {  # WORD...: what the completion offers for the last one
  (cd "$unpacked/completion" && bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$0"
    COMP_WORDS=(varnholt-clean "$@"); COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _varnholt_clean
    printf "%s\n" "${COMPREPLY[@]}"' \
    "$unpacked/usr/share/bash-completion/completions/varnholt-clean" "$@" | sort)
}
mkdir -p "$unpacked/completion/shard"
touch "$unpacked/completion/"{world.scp,OLD.SCP,Mixed.Scp,notes.txt,scp}
listed=$(env -u DISPLAY "${run[@]}" "$unpacked/usr/bin/varnholt-clean" --help |
  sed -n 's/^  \{1,6\}\(-[^ ].*\)/\1/p' | sed 's/  .*//; s/ N$//' | tr ',' '\n' |
  sed 's/^ *//' | grep -v '^/?$' | sort)
offered=$(complete_words -)
[ "$offered" = "$listed" ] || {
  diff <(echo "$listed") <(echo "$offered") >&2 || true
  fail "the bash completion's options are not --help's (< --help, > the completion)"
}
saves=$(complete_words "")
[ "$saves" = "$(printf '%s\n' Mixed.Scp OLD.SCP shard world.scp)" ] ||
  fail "the bash completion offers as saves: $saves"
[ -z "$(complete_words --keep "")" ] || fail "the bash completion offers words after --keep"
echo "${debs[*]} ($arch): the expected files, the runtimes only for the command" \
  "with their versions, hardened, no lintian error or warning, the units verified, the" \
  "completion as --help"
