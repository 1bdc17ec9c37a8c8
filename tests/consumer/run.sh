#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a consumer
# project that finds it with find_package(quib) and with pkg-config.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/readme_example"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" "${CXX:-c++}" ${CXXFLAGS:-} -std=c++20 \
  "$source_dir/readme_example.cpp" \
  $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs quib) ${LDFLAGS:-} \
  -o "$work/pc_example"
"$work/pc_example"
