#!/usr/bin/env bash
# The Debian package in CI: builds it (scripts/package-deb.sh, with lintian),
# extracts it with dpkg -x and runs the user's checks against the extracted
# tree, pointed to by the variables a real install makes unnecessary. The
# same checks on a real install into a fresh Debian root:
# scripts/check-deb-fresh-root.sh.
# With QUIB_JUNIT_DIR set, writes package.xml there: one case per step, the
# steps after a failed one skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh package  # dpkg-parsechangelog below, before package-deb.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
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

version=$(dpkg-parsechangelog -S Version)
deb="build/deb/quib_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
page=../shared/vectors/img-text-page  # 400 x 300, white-first
export deb version work page

step "package-deb.sh: dpkg-buildpackage and lintian" 'bash scripts/package-deb.sh'
step "deb-user-checks.sh: the extracted package as a user meets it" '
  cp "$page.quib" "$work/page.quib"
  cp ../shared/vectors/byte20-2.quib "$work/version-2.quib"
  cp tests/consumer/readme_example.c "$work/"
  source scripts/deb-extracted-env.sh
  quib_extracted_env "$deb" "$work"
  bash scripts/deb-user-checks.sh "$work" "$version"'
step "deb_page_check.py: the thumbnail and the decoded page" \
  '/usr/bin/python3 scripts/deb_page_check.py "$work" "$page.pbm" white-first'

if [ -n "${QUIB_JUNIT_DIR:-}" ]; then
  printf '%s\n' "${results[@]}" | /usr/bin/python3 scripts/junit.py write "$QUIB_JUNIT_DIR/package.xml" package
fi
if [ -n "$failed" ]; then
  echo "test-package.sh: $failed failed" >&2
  exit 1
fi
echo "test-package.sh: $deb passed the user's checks (extracted with dpkg -x)" >&2
