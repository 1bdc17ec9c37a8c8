#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs consumer
# programs that find it with find_package(quib) and with pkg-config: the
# README's C++ example and its C example, which decodes the bundled sample
# and is checked to be the README's text; and the installed quib, which finds
# its PDF and OCR module.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
sample="$source_dir/../../samples/sample.quib"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The README's C example is this program, word for word.
readme_c=$(awk '/^## The C API/ { api = 1 } api && /^```c$/ { code = 1; next } code && /^```$/ { exit } code' \
  "$source_dir/../../README.md")
if [ "$readme_c" != "$(cat "$source_dir/readme_example.c")" ]; then
  echo "README.md's C example differs from tests/consumer/readme_example.c:" >&2
  diff <(printf '%s\n' "$readme_c") "$source_dir/readme_example.c" >&2 || true
  exit 1
fi
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
# QUIB_SANITIZED: the library is instrumented; the C example is linked by the
# C++ driver, which brings the sanitizers' C++ runtime.
link_c_as_cxx=OFF
[ -n "${QUIB_SANITIZED:-}" ] && link_c_as_cxx=ON
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DQUIB_LINK_C_AS_CXX=$link_c_as_cxx >/dev/null
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
"$work/build/readme_example"
"$work/build/readme_example_c" "$sample"
# A path that does not open: a message naming it, status 1, and no use of
# the info it could not read (valgrind, where there is one, would see it).
runner=()
# Not under a sanitizer, whose runtime valgrind cannot host.
[ -z "${QUIB_SANITIZED:-}" ] && command -v valgrind >/dev/null && runner=(valgrind -q --error-exitcode=99)
status=0
"${runner[@]}" "$work/build/readme_example_c" "$work/missing.quib" 2>"$work/missing.err" || status=$?
if [ $status -ne 1 ] || ! grep -q "missing.quib: cannot open" "$work/missing.err"; then
  echo "readme_example_c on a missing file: status $status" >&2
  cat "$work/missing.err" >&2
  exit 1
fi
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
"${CXX:-c++}" ${CXXFLAGS:-} -std=c++20 "$source_dir/readme_example.cpp" \
  $(pkg-config --cflags --libs quib) ${LDFLAGS:-} -o "$work/pc_example"
"${CC:-cc}" ${CFLAGS:-} $(pkg-config --cflags quib) -c "$source_dir/readme_example.c" \
  -o "$work/pc_example_c.o"
c_linker="${CC:-cc}"
[ -n "${QUIB_SANITIZED:-}" ] && c_linker="${CXX:-c++}"
"$c_linker" ${CFLAGS:-} "$work/pc_example_c.o" $(pkg-config --libs quib) ${LDFLAGS:-} \
  -o "$work/pc_example_c"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc_example"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc_example_c" "$sample"
# The shared library exports the C API and nothing else.
others=$(nm -D --defined-only "$work/prefix/lib/libquib.so" | awk '{print $3}' | grep -v '^quib_' | grep -v '^QUIB_0$' || true)
if [ -n "$others" ]; then echo "libquib.so exports more than quib_*: $others" >&2; exit 1; fi
objdump -p "$work/prefix/lib/libquib.so" | grep -q 'SONAME *libquib.so.1'
# The installed quib finds its PDF and OCR module from its own folder.
"$work/prefix/bin/quib" join "$work/sample.pdf" "$sample"
"$work/prefix/bin/quib" split "$work/sample.pdf" "$work/pages" --to pbm
"$work/prefix/bin/quib" --version | grep -q ', qpdf .*, Tesseract '
