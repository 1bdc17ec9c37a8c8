#!/usr/bin/env bash
# What a user of the installed packages meets, run where they are installed
# (a fresh root) or extracted (with PATH, LD_LIBRARY_PATH, PKG_CONFIG_PATH,
# CMAKE_PREFIX_PATH, PYTHONPATH, XDG_DATA_DIRS, GDK_PIXBUF_MODULE_FILE and
# QUIB_FILTER pointing into it). For the viewer's set (libquib1 and
# quib-gdk-pixbuf): the file type by name and by content and thumbnails (also
# of a header bomb, under a memory cap), by command and by the thumbnailer
# entry. For the whole set, also: the tool's version, a PDF joined and split,
# a 16000 x 16000 page's thumbnail under the cap, pkg-config, C programs
# built with pkg-config and with CMake that decode the page, the Python
# module's count of its black pixels, and the filter's entry points.
# Usage: deb-user-checks.sh DIR VERSION viewer|all; DIR holds page.quib,
# version-2.quib (the magic with another byte 20), the consumer project
# of tests/consumer and (for the whole set) qt5-image-read and qt6-image-read
# (scripts/build-qt-readers.sh), and receives thumb.png and, for the whole set,
# decoded.txt, which scripts/deb_page_check.py compares with the page's PBM.
set -euo pipefail
dir="$1"
version="$2"
set_name="$3"
cd "$dir"
fail() {
  echo "deb-user-checks.sh: $*" >&2
  exit 1
}
case "$set_name" in
  viewer | all) ;;
  *) fail "the set is viewer or all, not '$set_name'" ;;
esac

said=$(xdg-mime query filetype page.quib)
[ "$said" = image/x-quib ] || fail "xdg-mime query filetype page.quib says '$said'"
cp page.quib page-without-suffix
said=$(xdg-mime query filetype page-without-suffix)
[ "$said" = image/x-quib ] || fail "xdg-mime finds '$said' by the content of page.quib"
cp version-2.quib other-version
said=$(xdg-mime query filetype other-version)
[ "$said" != image/x-quib ] || fail "xdg-mime takes a file with byte 20 = 2 for image/x-quib"
gdk-pixbuf-thumbnailer -s 256 page.quib thumb.png || fail "gdk-pixbuf-thumbnailer failed on page.quib"
[ -s thumb.png ] || fail "gdk-pixbuf-thumbnailer wrote no thumb.png"
# The thumbnailer's memory is the thumbnail's, not what the file claims: a
# 24-byte header claiming 65535 x 65535 and (with the tool, which makes it)
# a real 16000 x 16000 page, under a 128 MiB address-space cap (a loader that
# decodes the page whole takes 12.9 GB and 770 MB).
printf 'QUIB\0\0\0\0\0\0\0\0\0\0\0\0\377\377\377\377\1\1\0\0' >claim.quib
cap=$((128 << 20))
if said=$(prlimit --as="$cap" gdk-pixbuf-thumbnailer -s 256 claim.quib thumb-claim.png 2>&1); then
  fail "gdk-pixbuf-thumbnailer made a thumbnail of a bare header claiming 65535 x 65535"
fi
case "$said" in
  *"truncated after row 0 of 65535"*) ;;
  *) fail "gdk-pixbuf-thumbnailer on a bare header claiming 65535 x 65535 says '$said'" ;;
esac
# The thumbnailer entry as a file manager runs it: %s the size, %u the URI,
# %o the output.
entry=""
IFS=: read -r -a data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for d in "${data_dirs[@]}"; do
  if [ -f "$d/thumbnailers/quib.thumbnailer" ]; then
    entry="$d/thumbnailers/quib.thumbnailer"
    break
  fi
done
[ -n "$entry" ] || fail "no thumbnailers/quib.thumbnailer in XDG_DATA_DIRS"
grep -qx 'MimeType=image/x-quib;' "$entry" || fail "$entry is not for image/x-quib"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
read -r -a command <<<"$exec_line"
for i in "${!command[@]}"; do
  case "${command[$i]}" in
    %s) command[i]=128 ;;
    %u) command[i]="file://$PWD/page.quib" ;;
    %o) command[i]="$PWD/thumb-entry.png" ;;
  esac
done
"${command[@]}" || fail "the thumbnailer entry's command failed: ${command[*]}"
[ -s thumb-entry.png ] || fail "the thumbnailer entry's command wrote nothing"
if [ "$set_name" = viewer ]; then
  echo "deb-user-checks.sh: the viewer's set: image/x-quib by name and content," \
    "thumbnails by command and by entry, a header bomb under a 128 MiB cap" >&2
  exit 0
fi

said=$(quib --version)
case "$said" in
  "quib $version "*", qpdf "*", Tesseract "*) ;;
  *) fail "quib --version says '$said', not quib $version with qpdf and Tesseract" ;;
esac
# A PDF joined and split, through the tool's module in the package's private
# library folder.
quib join page.pdf page.quib || fail "quib join page.pdf page.quib failed"
quib split page.pdf pages || fail "quib split page.pdf pages failed"
[ -s pages/page-0001.quib ] || fail "quib split page.pdf wrote no pages/page-0001.quib"
{
  printf 'P4\n16000 16000\n'
  head -c 32000000 /dev/zero
} | quib encode - large.quib || fail "quib encode failed on a white 16000 x 16000 PBM"
prlimit --as="$cap" gdk-pixbuf-thumbnailer -s 256 large.quib thumb-large.png ||
  fail "gdk-pixbuf-thumbnailer failed on a 16000 x 16000 page under a 128 MiB cap"
[ -s thumb-large.png ] || fail "gdk-pixbuf-thumbnailer wrote no thumb-large.png"

said=$(pkg-config --modversion quib)
[ "$said" = "$version" ] || fail "pkg-config --modversion quib says '$said', not $version"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc $(pkg-config --cflags quib) consumer/readme_example.c -o readme_example $(pkg-config --libs quib) ||
  fail "the C example does not build against pkg-config quib"
./readme_example page.quib >decoded.txt || fail "the C example did not decode page.quib"
# The consumer project: find_package(quib), the C++ example on the static
# library, the C example on the shared one.
if ! cmake -S consumer -B consumer-build -G Ninja >cmake.log 2>&1 ||
  ! cmake --build consumer-build >>cmake.log 2>&1; then
  cat cmake.log >&2
  fail "the consumer project does not build with find_package(quib)"
fi
consumer-build/readme_example >/dev/null || fail "the CMake-built C++ example failed"
said=$(consumer-build/readme_example_c page.quib) || fail "the CMake-built C example failed"
[ "$said" = "$(cat decoded.txt)" ] || fail "the CMake-built C example says '$said'"
said=$(/usr/bin/python3 -c '
import sys, quib
with quib.open(sys.argv[1]) as image:
    black = int(image.to_numpy().sum())  # True where black
    print(f"{image.width} x {image.height}, {black} black pixels")
' page.quib) || fail "python3 -c 'import quib' did not read page.quib"
[ "$said" = "$(cat decoded.txt)" ] || fail "the Python module says '$said'"
# The filter as a host finds it: by its path, with its two entry points.
: "${QUIB_FILTER:?is the path of the installed libquibflt.so}"
/usr/bin/python3 -c '
import ctypes, sys
filter = ctypes.CDLL(sys.argv[1])
filter.fltInfo, filter.fltLoad
' "$QUIB_FILTER" || fail "$QUIB_FILTER does not load with fltInfo and fltLoad"
# The Qt plug-ins as Qt programs find them: in Qt's plug-in folders, or in
# an extracted tree's (QUIB_QT5_PLUGIN_PATH, QUIB_QT6_PLUGIN_PATH), by the
# page's content.
for major in 5 6; do
  plugins="QUIB_QT${major}_PLUGIN_PATH"
  said=$(QT_PLUGIN_PATH="${!plugins:-}" "./qt$major-image-read" page-without-suffix) ||
    fail "Qt $major's QImageReader did not read page-without-suffix"
  [ "$said" = "$(cat decoded.txt)" ] || fail "Qt $major's QImageReader says '$said'"
done
echo "deb-user-checks.sh: the whole set: image/x-quib by name and content," \
  "thumbnails by command and by entry (a header bomb and a 16000 x 16000 page under" \
  "a 128 MiB cap), quib $version with PDF, pkg-config and CMake consumers, Python," \
  "the filter, Qt 5's and Qt 6's QImageReader; C example: $(cat decoded.txt)" >&2
