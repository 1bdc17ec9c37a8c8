#!/usr/bin/env bash
# The README's picture of a QUIB page in a Qt viewer: qimgv (Qt 5) with the
# built packages libquib1 and qt5-image-formats-plugin-quib extracted (as
# test-package.sh does) and found through QT_PLUGIN_PATH, opening
# samples/sample.quib in a virtual X server (xvfb-run), the screen captured
# with ImageMagick's import (the black screen around the window trimmed) into
# docs/qimgv-sample.png. Not a test; run it
# after scripts/package-deb.sh (it runs it when the packages are missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh screenshot-qt
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=("build/deb/libquib1_${version}_${arch}.deb"
  "build/deb/qt5-image-formats-plugin-quib_${version}_${arch}.deb")
[ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] || bash scripts/package-deb.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source scripts/deb-extracted-env.sh
quib_extracted_env "$work" "${debs[@]}"
export HOME="$work/home" QT_PLUGIN_PATH="$QUIB_QT5_PLUGIN_PATH"
# Past the first run, with the info bar (the file's name, size and bytes)
# shown in a window.
mkdir -p "$HOME/.config/qimgv"
printf '[General]\nfirstRun=false\nlastVerMajor=1\nlastVerMinor=0\nlastVerMicro=2\ninfoBarWindowed=true\n' \
  >"$HOME/.config/qimgv/qimgv.conf"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  qimgv samples/sample.quib 2>"$1/qimgv.log" &
  sleep "${QUIB_QIMGV_WAIT:-6}"
  import -window root -trim +repage "$1/qimgv.png"
  kill $! 2>/dev/null || true' sh "$work"
mv "$work/qimgv.png" docs/qimgv-sample.png
echo "wrote docs/qimgv-sample.png" >&2
