#!/usr/bin/env bash
# Builds the Debian package build/deb/quib_<version>_<arch>.deb with
# dpkg-buildpackage and the debian/ folder, after installing what that needs,
# and checks it with lintian (overrides, with their reasons, are in
# debian/quib.lintian-overrides). The build runs in a copy of the sources
# under build/deb/src, because dpkg-buildpackage writes its results beside the
# source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh package

version=$(sed -nE 's/^project\(quib VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$packaged" ]; then
  echo "package-deb.sh: debian/changelog is at $packaged, CMakeLists.txt at $version" >&2
  exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
out=build/deb
src="$out/src/quib-$version"
rm -rf "$out/src"
mkdir -p "$src"
tar --exclude=./build --exclude=./.git --exclude=./node_modules -cf - . | tar -xf - -C "$src"

echo "package-deb.sh: building quib $version for $arch (log: $out/build.log)" >&2
if ! (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
  dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1; then
  tail -n 30 "$out/build.log" >&2
  echo "package-deb.sh: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
deb="$out/quib_${version}_${arch}.deb"
mv "$out/src/quib_${version}_${arch}.deb" "$deb"
rm -rf "$out/src"

lintian --fail-on error,warning --display-info "$deb"
echo "$deb: $(stat -c %s "$deb") bytes; $(dpkg-deb -f "$deb" Depends)" >&2
