#!/usr/bin/env bash
# Installs what building and testing Varnholt needs on Debian 12, skipping what is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  googletest libgtest-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static mmdebstrap arch-test
  xvfb xauth libx11-dev dbus-daemon xdotool openbox x11-utils
  clang libclang-rt-14-dev clang-format
  strace time hyperfine desktop-file-utils fonts-liberation python3
  fusefat exfat-fuse fuse3 dosfstools exfatprogs e2fsprogs util-linux
  acl attr xfsprogs btrfs-progs squashfs-tools
  lintian man-db dpkg-dev appstream file
  systemd shared-mime-info bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
