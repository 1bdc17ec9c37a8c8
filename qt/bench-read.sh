#!/usr/bin/env bash
# qt/bench_read.cpp on the corpus (QUIB_CORPUS_DIR) for Qt 5 and Qt 6: the
# plug-in reading each page as QUIB against Qt's own PBM reader reading it as
# PBM, from memory, with their ratio. Builds the plug-ins with the preset qt
# when build/qt has none, and the benchmark against pkg-config's Qt.
# Usage: bash qt/bench-read.sh   (QUIB_BENCH_ROUNDS: rounds, default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/data-dirs.sh
quib_need_data corpus
for major in 5 6; do
  [ -f "build/qt/qt/qt$major/imageformats/libqquib.so" ] ||
    { cmake --preset qt >/dev/null && cmake --build --preset qt; }
done
mapfile -t pages < <(find "$QUIB_CORPUS_DIR" -name '*.pbm' | sort)
for major in 5 6; do
  # shellcheck disable=SC2046 # pkg-config's words are separate arguments
  c++ -std=c++17 -O2 -fPIC qt/bench_read.cpp -o "build/qt/qt$major-bench-read" \
    $(pkg-config --cflags --libs "Qt${major}Gui")
  echo "== Qt $major"
  QT_PLUGIN_PATH="$PWD/build/qt/qt/qt$major" "build/qt/qt$major-bench-read" "${pages[@]}"
done
