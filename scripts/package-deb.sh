#!/usr/bin/env bash
# Builds the Debian packages of debian/control into build/deb
# (<package>_<version>_<arch>.deb, listed in build/deb/packages) with
# dpkg-buildpackage, after installing what that needs, and checks each with
# lintian, which must find no error and no warning. The build runs in a copy
# of the sources under build/deb/src, because dpkg-buildpackage writes its
# results beside the source tree.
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
rm -rf "$out/src" "$out"/*.deb "$out/packages"
mkdir -p "$src"
tar --exclude=./build --exclude=./.git --exclude=./node_modules -cf - . | tar -xf - -C "$src"

echo "package-deb.sh: building quib $version for $arch (log: $out/build.log)" >&2
# Debian's own interpreters first, as in a Debian build root: pybuild runs
# python3.11 from PATH, and another one may come first here.
if ! (cd "$src" && PATH="/usr/bin:/bin:$PATH" DEB_BUILD_OPTIONS="parallel=4" \
  dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1; then
  tail -n 30 "$out/build.log" >&2
  if grep -q '^dpkg-gensymbols: error' "$out/build.log"; then
    echo "package-deb.sh: libquib's symbols differ from debian/libquib1.symbols;" \
      "regenerate it with scripts/deb-symbols.sh and review the diff" >&2
  fi
  echo "package-deb.sh: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
: >"$out/packages"
for package in $(sed -n 's/^Package: //p' debian/control); do
  deb="${package}_${version}_${arch}.deb"
  [ -f "$out/src/$deb" ] || {
    echo "package-deb.sh: dpkg-buildpackage made no $deb" >&2
    exit 1
  }
  mv "$out/src/$deb" "$out/$deb"
  echo "$out/$deb" >>"$out/packages"
done
# The debug symbols (-dbgsym) are not shipped: debhelper's automatic ones go.
rm -rf "$out/src"

mapfile -t debs <"$out/packages"
lintian --fail-on error,warning --display-info "${debs[@]}"
for deb in "${debs[@]}"; do
  echo "$deb: $(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)" >&2
done
