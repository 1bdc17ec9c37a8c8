#!/usr/bin/env bash
# The Debian packages in CI: builds them (scripts/package-deb.sh, with
# lintian), then, for the viewer's set (libquib1 and quib-gdk-pixbuf) and for
# the whole set in turn, extracts the set alone with dpkg -x and runs the
# user's checks against the extracted tree, pointed to by the variables a
# real install makes unnecessary. The same checks on real installs and
# purges in a fresh Debian root: scripts/check-deb-fresh-root.sh.
# With QUIB_JUNIT_DIR set, writes package.xml there: one case per step, the
# steps after a failed one skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh package  # dpkg-parsechangelog below, before package-deb.sh
source scripts/data-dirs.sh
quib_need_data vectors
results=()
failed=""

# Runs one step in its own shell, unless an earlier one failed.
step() {
  local name="$1"
  shift
  if [ -n "$failed" ]; then
    results+=("$name"$'\tskip\t'"after the failure of: $failed")
  elif bash -euo pipefail -c "$@"; then
    results+=("$name"$'\tpass\t')
  else
    failed="$name"
    results+=("$name"$'\tfail\t'"failed; its output is above")
  fi
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export vectors="$QUIB_VECTORS_DIR"
export page="$vectors/img-text-page"  # 400 x 300, white-first
export version arch work
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

step "package-deb.sh: dpkg-buildpackage and lintian" 'bash scripts/package-deb.sh'
for set_name in viewer all; do
  export set_name
  step "deb-user-checks.sh: the $set_name set extracted, as a user meets it" '
    dir="$work/$set_name"
    mkdir -p "$dir"
    cp "$page.quib" "$dir/page.quib"
    cp "$vectors/byte20-2.quib" "$dir/version-2.quib"
    cp -r tests/consumer "$dir/consumer"
    [ "$set_name" = viewer ] || bash scripts/build-qt-readers.sh "$dir"
    mapfile -t all <build/deb/packages
    viewer=("build/deb/libquib1_${version}_${arch}.deb" "build/deb/quib-gdk-pixbuf_${version}_${arch}.deb")
    source scripts/deb-extracted-env.sh
    if [ "$set_name" = viewer ]; then debs=("${viewer[@]}"); else debs=("${all[@]}"); fi
    quib_extracted_env "$dir" "${debs[@]}"
    bash scripts/deb-user-checks.sh "$dir" "$version" "$set_name"'
  step "deb_page_check.py: the $set_name set'\''s thumbnail and decoded page" \
    '/usr/bin/python3 scripts/deb_page_check.py "$work/$set_name" "$page.pbm" white-first "$set_name"'
done

if [ -n "${QUIB_JUNIT_DIR:-}" ]; then
  printf '%s\n' "${results[@]}" | /usr/bin/python3 scripts/junit.py write "$QUIB_JUNIT_DIR/package.xml" package
fi
if [ -n "$failed" ]; then
  echo "test-package.sh: $failed failed" >&2
  exit 1
fi
echo "test-package.sh: the viewer's set and all $(wc -l <build/deb/packages) packages passed the user's checks" \
  "(extracted with dpkg -x)" >&2
