#!/usr/bin/env bash
# Builds tests/consumer/qt_image_read.cpp against Qt 5 and Qt 6 (pkg-config's
# Qt5Gui and Qt6Gui, of qtbase5-dev and qt6-base-dev) as OUT/qt5-image-read
# and OUT/qt6-image-read: the Qt programs through which the package checks
# read a page with the packaged plug-ins. Usage: build-qt-readers.sh OUT
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: build-qt-readers.sh OUT}
mkdir -p "$out"
for major in 5 6; do
  # shellcheck disable=SC2046 # pkg-config's words are separate arguments
  c++ -std=c++17 -O1 -fPIC tests/consumer/qt_image_read.cpp -o "$out/qt$major-image-read" \
    $(pkg-config --cflags --libs "Qt${major}Gui")
done
