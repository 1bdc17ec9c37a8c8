#!/usr/bin/env bash
# The Debian packages in CI: builds them (scripts/package-deb.sh, with
# lintian), then, for the viewer's set (libquib1 and quib-gdk-pixbuf) and for
# the whole set in turn, extracts the set alone with dpkg -x and runs the
# user's checks against the extracted tree, pointed to by the variables a
# real install makes unnecessary. The same checks on real installs and
# purges in a fresh Debian root: scripts/check-deb-fresh-root.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/data-dirs.sh
quib_need_data vectors
vectors="$QUIB_VECTORS_DIR"
page="$vectors/img-text-page"  # 400 x 300, white-first
bash scripts/package-deb.sh
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
mapfile -t all <build/deb/packages
viewer=("build/deb/libquib1_${version}_${arch}.deb" "build/deb/quib-gdk-pixbuf_${version}_${arch}.deb")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for set_name in viewer all; do
  dir="$work/$set_name"
  mkdir -p "$dir"
  cp "$page.quib" "$dir/page.quib"
  cp "$vectors/byte20-2.quib" "$dir/version-2.quib"
  cp -r tests/consumer "$dir/consumer"
  (
    source scripts/deb-extracted-env.sh
    if [ "$set_name" = viewer ]; then debs=("${viewer[@]}"); else debs=("${all[@]}"); fi
    quib_extracted_env "$dir" "${debs[@]}"
    bash scripts/deb-user-checks.sh "$dir" "$version" "$set_name"
  )
  /usr/bin/python3 scripts/deb_page_check.py "$dir" "$page.pbm" white-first "$set_name"
done
echo "test-package.sh: the viewer's set and all ${#all[@]} packages passed the user's checks" \
  "(extracted with dpkg -x)" >&2
