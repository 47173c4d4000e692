#!/usr/bin/env bash
# Builds the .deb from build/linux and checks it: it holds both programs and the command's
# manual page, lintian reports no error, and the manual page renders without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/linux}
(cd "$build" && rm -rf package && cpack -G DEB -B package >/dev/null)
deb=$(ls "$build"/package/varnholt_*.deb)
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/varnholt ./usr/bin/varnholt-clean ./usr/share/man/man1/varnholt-clean.1.gz \
         ./usr/share/doc/varnholt/copyright ./usr/share/doc/varnholt/changelog.gz; do
  grep -q " $f\$" <<<"$listing" || { echo "$deb lacks $f" >&2; exit 1; }
done
# lintian warns when run as root; its findings are what count.
report=$(lintian --allow-root "$deb" 2>&1 || true)
echo "$report"
if grep -q '^E:' <<<"$report"; then
  echo "lintian found errors in $deb" >&2
  exit 1
fi
warnings=$(man --warnings -E UTF-8 -l tools/varnholt-clean.1 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "the manual page has warnings: $warnings" >&2; exit 1; }
echo "$deb: the programs, the manual page, copyright and changelog; no lintian error"
