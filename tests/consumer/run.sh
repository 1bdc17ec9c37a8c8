#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs consumer
# programs that find it with find_package(quib) and with pkg-config: the
# README's C++ example and its C example, which decodes the bundled sample.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
sample="$source_dir/../../samples/sample.quib"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/readme_example"
"$work/build/readme_example_c" "$sample"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
"${CXX:-c++}" ${CXXFLAGS:-} -std=c++20 "$source_dir/readme_example.cpp" \
  $(pkg-config --cflags --libs quib) ${LDFLAGS:-} -o "$work/pc_example"
"${CC:-cc}" ${CFLAGS:-} "$source_dir/readme_example.c" \
  $(pkg-config --cflags --libs quib) ${LDFLAGS:-} -o "$work/pc_example_c"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc_example"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc_example_c" "$sample"
# The shared library exports the C API and nothing else.
others=$(nm -D --defined-only "$work/prefix/lib/libquib.so" | awk '{print $3}' | grep -v '^quib_' | grep -v '^QUIB_0$' || true)
if [ -n "$others" ]; then echo "libquib.so exports more than quib_*: $others" >&2; exit 1; fi
objdump -p "$work/prefix/lib/libquib.so" | grep -q 'SONAME *libquib.so.0'
