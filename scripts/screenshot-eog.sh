#!/usr/bin/env bash
# The README's picture of a QUIB page in Eye of GNOME: the built package
# extracted (as test-package.sh does), eog opening samples/sample.quib in a
# virtual X server (xvfb-run), the screen captured with ImageMagick's import
# into docs/eog-sample.png. Not a test; run it after scripts/package-deb.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh screenshot
version=$(dpkg-parsechangelog -S Version)
deb="build/deb/quib_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
[ -f "$deb" ] || bash scripts/package-deb.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source scripts/deb-extracted-env.sh
quib_extracted_env "$deb" "$work"
export HOME="$work/home"
mkdir -p "$HOME"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  eog --new-instance samples/sample.quib 2>"$1/eog.log" &
  sleep "${QUIB_EOG_WAIT:-6}"
  import -window root "$1/eog.png"
  kill $! 2>/dev/null || true' sh "$work"
mv "$work/eog.png" docs/eog-sample.png
echo "wrote docs/eog-sample.png" >&2
