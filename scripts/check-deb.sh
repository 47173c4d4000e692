#!/usr/bin/env bash
# Builds the .deb from build/linux and checks it: it holds both programs and their manual
# pages, lintian reports no error, and the manual pages render without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/linux}
(cd "$build" && rm -rf package && cpack -G DEB -B package >/dev/null)
deb=$(ls "$build"/package/varnholt_*.deb)
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/varnholt ./usr/bin/varnholt-clean ./usr/share/man/man1/varnholt.1.gz \
         ./usr/share/man/man1/varnholt-clean.1.gz \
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
for page in app/qt/varnholt.1 tools/varnholt-clean.1; do
  warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page has warnings: $warnings" >&2; exit 1; }
done
echo "$deb: the programs, their manual pages, copyright and changelog; no lintian error"
