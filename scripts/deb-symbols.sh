#!/usr/bin/env bash
# Regenerates debian/libquib1.symbols from the shared library of the libquib1
# package, which it builds (scripts/package-deb.sh): the symbols already listed
# keep the version that introduced them, new ones get the version of
# debian/changelog, and those the library no longer exports are marked
# #MISSING#, which breaks the ABI and takes a new soname. Review the diff and
# commit it with the change that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(dpkg-parsechangelog -S Version)
deb="build/deb/libquib1_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
# Built anew, with dpkg-gensymbols' check off: debian/rules makes any
# difference from the symbols file fail the build.
DPKG_GENSYMBOLS_CHECK_LEVEL=0 bash scripts/package-deb.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work"
symbols=debian/libquib1.symbols
input=()
if [ -f "$symbols" ]; then input=(-I"$symbols"); fi
{
  dpkg-gensymbols -q -c0 -plibquib1 -v"$version" "${input[@]}" \
    -e"$(echo "$work"/usr/lib/*/libquib.so.*.*.*)" -O |
    sed -e '/^\* Build-Depends-Package:/d' -e '1a* Build-Depends-Package: libquib-dev'
} >"$work/symbols"
mv "$work/symbols" "$symbols"
echo "deb-symbols.sh: $symbols lists $(grep -c '^ quib_' "$symbols") symbols of libquib1 $version" >&2
