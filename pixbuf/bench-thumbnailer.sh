#!/usr/bin/env bash
# gdk-pixbuf-thumbnailer -s 256 on QUIB files and on PNG files of the same
# claims, side by side: the thumbnailer's peak resident memory with the built
# loader and with gdk-pixbuf's own PNG loader, and their ratio. The files: a
# bare header claiming 16000 x 16000 and one claiming 65535 x 65535 (24 bytes
# of QUIB, 65 of PNG), and a real white 16000 x 16000 page with a black bar
# (QUIB from quib encode, PNG 1-bit grey). Each run is capped at 2 GiB of
# address space, since the PNG loader makes the whole claimed page (12.9 GB at
# 65535 x 65535); a run that meets the cap says so, and has no ratio.
# Usage: bench-thumbnailer.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
say() { echo "bench-thumbnailer.sh: $*" >&2; }
for need in "$build/tools/quib" "$build/pixbuf/loaders.cache" "$build/pixbuf/share/mime/mime.cache"; do
  [ -e "$need" ] || { say "no $need: build $build with the pixbuf loader first"; exit 1; }
done
for tool in gdk-pixbuf-thumbnailer prlimit /usr/bin/time; do
  command -v "$tool" >/dev/null || { say "needs $tool"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cap=$((2 << 30))

/usr/bin/python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def quib_header(w, h):
    # The magic, 12 zero bytes, width and height (little-endian), byte 20 = 1,
    # a black-first palette, no rows.
    return b"QUIB" + bytes(12) + struct.pack("<HH", w, h) + b"\x01\x01\x00\x00"
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(w, h, idat):
    ihdr = struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0)  # 1-bit grey
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
for side in (16000, 65535):
    open(f"{work}/claim-{side}.quib", "wb").write(quib_header(side, side))
    open(f"{work}/claim-{side}.png", "wb").write(png(side, side, zlib.compress(b"")))
side = 16000
row_bytes = side // 8
bar = bytearray(row_bytes)
for x in range(2000, 14000):
    bar[x >> 3] |= 0x80 >> (x & 7)
white = bytes(row_bytes)
rows = [bytes(bar) if 4000 <= y < 6000 else white for y in range(side)]
with open(f"{work}/page-{side}.pbm", "wb") as f:  # PBM: 1 is black
    f.write(b"P4\n%d %d\n" % (side, side))
    f.writelines(rows)
z = zlib.compressobj(9)
grey = {white: b"\x00" + bytes(255 - b for b in white), bytes(bar): b"\x00" + bytes(255 - b for b in bar)}
idat = b"".join(z.compress(grey[r]) for r in rows) + z.flush()  # PNG grey: 0 is black
open(f"{work}/page-{side}.png", "wb").write(png(side, side, idat))
PY
"$build/tools/quib" encode "$work/page-16000.pbm" "$work/page-16000.quib"

# Peak resident kB of one thumbnailer run, "(cap)" when it met the cap.
peak() {
  local log="$work/time.log" status=0
  /usr/bin/time -v prlimit --as="$cap" gdk-pixbuf-thumbnailer -s 256 "$1" "$work/thumb.png" \
    >"$log" 2>&1 || status=$?
  local kb
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  if grep -q -i -e "memory" -e "cannot allocate" "$log" && [ "$status" != 0 ]; then
    echo "$kb(cap)"
  else
    echo "$kb"
  fi
}

printf '%-38s %14s %14s %10s\n' "gdk-pixbuf-thumbnailer -s 256 of" "QUIB peak kB" "PNG peak kB" "QUIB/PNG"
for name in claim-16000 claim-65535 page-16000; do
  q=$(GDK_PIXBUF_MODULE_FILE="$build/pixbuf/loaders.cache" \
    XDG_DATA_DIRS="$build/pixbuf/share:/usr/share" peak "$work/$name.quib")
  p=$(
    unset GDK_PIXBUF_MODULE_FILE
    peak "$work/$name.png"
  )
  case "$name" in
    claim-*) what="a bare header claiming ${name#claim-} x ${name#claim-}" ;;
    *) what="a real ${name#page-} x ${name#page-} page" ;;
  esac
  ratio="-"
  case "$q$p" in
    *cap*) ;;
    *) ratio=$(awk -v q="$q" -v p="$p" 'BEGIN { printf "%.4f", q / p }') ;;
  esac
  printf '%-38s %14s %14s %10s\n' "$what" "$q" "$p" "$ratio"
done
