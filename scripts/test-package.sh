#!/usr/bin/env bash
# The Debian package in CI: builds it (scripts/package-deb.sh, with lintian),
# extracts it with dpkg -x and runs the user's checks against the extracted
# tree, pointed to by the variables a real install makes unnecessary. The
# same checks on a real install into a fresh Debian root:
# scripts/check-deb-fresh-root.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package-deb.sh
version=$(dpkg-parsechangelog -S Version)
deb="build/deb/quib_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
page=../shared/vectors/img-text-page  # 400 x 300, white-first
cp "$page.quib" "$work/page.quib"
cp ../shared/vectors/byte20-2.quib "$work/version-2.quib"
cp tests/consumer/readme_example.c "$work/"
(
  source scripts/deb-extracted-env.sh
  quib_extracted_env "$deb" "$work"
  bash scripts/deb-user-checks.sh "$work" "$version"
)
/usr/bin/python3 scripts/deb_page_check.py "$work" "$page.pbm" white-first
echo "test-package.sh: $deb passed the user's checks (extracted with dpkg -x)" >&2
