#!/usr/bin/env bash
# The README's picture of a QUIB page in Eye of GNOME: the viewer's built
# packages (libquib1, quib-gdk-pixbuf) extracted (as test-package.sh does), eog opening samples/sample.quib in a
# virtual X server (xvfb-run), the screen captured with ImageMagick's import
# into docs/eog-sample.png. Not a test; run it after scripts/package-deb.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh screenshot
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=("build/deb/libquib1_${version}_${arch}.deb" "build/deb/quib-gdk-pixbuf_${version}_${arch}.deb")
[ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] || bash scripts/package-deb.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source scripts/deb-extracted-env.sh
quib_extracted_env "$work" "${debs[@]}"
export HOME="$work/home"
mkdir -p "$HOME"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  eog --new-instance samples/sample.quib 2>"$1/eog.log" &
  sleep "${QUIB_EOG_WAIT:-6}"
  import -window root "$1/eog.png"
  kill $! 2>/dev/null || true' sh "$work"
mv "$work/eog.png" docs/eog-sample.png
echo "wrote docs/eog-sample.png" >&2
