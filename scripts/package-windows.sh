#!/usr/bin/env bash
# Builds the Windows DLLs (presets win32, win32-stdcall and win64, each into
# build/windows-zip/<preset>, the DLLs alone) and puts them, the C API's
# headers and import libraries and a README into
# build/windows-zip/quib-<version>-windows.zip. Checks every DLL's machine,
# exports and imports (tests/win32/check_exports.sh) and the zip's listing
# against the layout of docs/windows.md; fails when any differs. The zip is
# the same for the same sources: its entries carry the time of the last commit.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -nE 's/^project\(quib VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
out=build/windows-zip
name="quib-$version-windows"
stage="$out/$name"
zip="$out/$name.zip"
rm -rf "$stage" "$zip"
mkdir -p "$out"

for preset in win32 win32-stdcall win64; do
  echo "package-windows.sh: building $preset" >&2
  cmake --preset "$preset" -B "$out/$preset" -DQUIB_BUILD_TOOLS=OFF \
    -DQUIB_BUILD_WIN32_TESTS=OFF >"$out/$preset.log" 2>&1 &&
    cmake --build "$out/$preset" --target quibflt quib_shared >>"$out/$preset.log" 2>&1 || {
    tail -n 30 "$out/$preset.log" >&2
    echo "package-windows.sh: the $preset build failed; its log is $out/$preset.log" >&2
    exit 1
  }
done

# preset, folder in the zip, objdump of its machine, its architecture.
place() {
  local preset=$1 folder=$2 objdump=$3 arch=$4 filter_only=${5:-}
  local bin="$out/$preset/bin"
  mkdir -p "$stage/$folder"
  sh tests/win32/check_exports.sh "$objdump" "$arch" "$bin/quibflt.dll" >&2
  if [ -n "$filter_only" ]; then
    cp "$bin/quibflt.dll" "$stage/$folder/"
    return
  fi
  mkdir -p "$stage/$folder/filter"
  cp "$bin/quibflt.dll" "$stage/$folder/filter/"
  sh tests/win32/check_exports.sh "$objdump" "$arch" --c-api include/quib/quib.h "$bin/quib.dll" >&2
  cp "$bin/quib.dll" "$bin/quib.def" "$out/$preset/libquib.dll.a" "$stage/$folder/"
}
place win32 x86 i686-w64-mingw32-objdump win32
place win32-stdcall x86/filter-stdcall i686-w64-mingw32-objdump win32 filter-only
place win64 x64 x86_64-w64-mingw32-objdump win64
mkdir -p "$stage/include/quib"
cp include/quib/quib.h include/quib/quib.hpp "$stage/include/quib/"

cat >"$stage/README.txt" <<EOF
quib $version for Windows: reading and writing QUIB bi-level images

x86/  32-bit Windows            x64/  64-bit Windows

The filter, for imaging hosts
  x86/filter/quibflt.dll           32-bit, entry points and host callbacks __cdecl
  x86/filter-stdcall/quibflt.dll   32-bit, entry points and host callbacks __stdcall
  x64/filter/quibflt.dll           64-bit (x64 has one calling convention)
A host loads quibflt.dll with LoadLibrary and finds its entry points by
ordinal or by name: DllMain @1, fltInfo @100 (probe and describe a file),
fltLoad @101 (decode it row by row into the host's row callback). A host
passes arrays of words: 32 bits in the 32-bit DLLs, 64 bits (pointer-sized)
in the 64-bit one, at the same indices. Use the 32-bit DLL whose calling
convention your host calls with; the two are not interchangeable. The
palette that fltLoad writes is a GDI HPALETTE that the host owns
(DeleteObject). Each DLL imports only from KERNEL32, GDI32 and msvcrt.

The C API, for programs
  include/quib/quib.h    the C API; quib.hpp, the C++ API, inline over it
  x86/quib.dll, x64/quib.dll        the library (exports the quib_* functions)
  x86/libquib.dll.a, x64/...        import library for mingw-w64 (-lquib)
  x86/quib.def, x64/quib.def        its exports, for other linkers' import
                                    libraries: lib /def:quib.def /machine:x64
Include quib/quib.h and link with the import library; quib.dll goes beside
your program. Import by name: the ordinals of quib.def may change with a new
version. The DLL imports only from KERNEL32 and msvcrt, and its functions
use the C calling convention (__cdecl) on 32-bit Windows.
EOF

# The zip, its entries in sorted order with the time of the last commit.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 315532800)
/usr/bin/python3 - "$out" "$name" "$epoch" <<'EOF'
import os, sys, time, zipfile
out, name, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]
root = os.path.join(out, name)
paths = sorted(os.path.relpath(os.path.join(d, f), out)
               for d, _, files in os.walk(root) for f in files)
with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for p in paths:
        info = zipfile.ZipInfo(p, stamp)
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(out, p), "rb") as f:
            z.writestr(info, f.read())
EOF

# The listing: exactly these files, none empty.
expected="include/quib/quib.h
include/quib/quib.hpp
README.txt
x64/filter/quibflt.dll
x64/libquib.dll.a
x64/quib.def
x64/quib.dll
x86/filter-stdcall/quibflt.dll
x86/filter/quibflt.dll
x86/libquib.dll.a
x86/quib.def
x86/quib.dll"
listing=$(/usr/bin/python3 -c '
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.file_size)' "$zip")
got=$(printf '%s\n' "$listing" | sed "s|^$name/||; s| [0-9]*\$||" | LC_ALL=C sort)
if [ "$got" != "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ]; then
  echo "package-windows.sh: $zip holds, against the layout:" >&2
  diff <(printf '%s\n' "$expected" | LC_ALL=C sort) <(printf '%s\n' "$got") >&2 || true
  exit 1
fi
if printf '%s\n' "$listing" | grep -q ' 0$'; then
  echo "package-windows.sh: $zip has an empty file" >&2
  exit 1
fi
echo "package-windows.sh: $zip" >&2
printf '%s\n' "$listing" | sed "s|^$name/||" | LC_ALL=C sort >&2
