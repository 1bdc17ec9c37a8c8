#!/usr/bin/env bash
# What a user of the installed package meets, run where the package is
# installed (a fresh root) or extracted (with PATH, LD_LIBRARY_PATH,
# PKG_CONFIG_PATH, XDG_DATA_DIRS and GDK_PIXBUF_MODULE_FILE pointing into it):
# the tool's version, pkg-config, the file type by name and by content,
# thumbnails (also of a header bomb and a large page, under a memory cap),
# and a C program built with pkg-config that decodes the page.
# Usage: deb-user-checks.sh DIR VERSION; DIR holds page.quib, version-2.quib
# (the magic with another byte 20) and readme_example.c, and receives
# thumb.png and decoded.txt, which scripts/deb_page_check.py compares with the
# page's PBM.
set -euo pipefail
dir="$1"
version="$2"
cd "$dir"
fail() {
  echo "deb-user-checks.sh: $*" >&2
  exit 1
}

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
said=$(pkg-config --modversion quib)
[ "$said" = "$version" ] || fail "pkg-config --modversion quib says '$said', not $version"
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
# 24-byte header claiming 65535 x 65535 and a real 16000 x 16000 page, under
# a 128 MiB address-space cap (a loader that decodes the page whole takes
# 12.9 GB and 770 MB).
printf 'QUIB\0\0\0\0\0\0\0\0\0\0\0\0\377\377\377\377\1\1\0\0' >claim.quib
cap=$((128 << 20))
if said=$(prlimit --as="$cap" gdk-pixbuf-thumbnailer -s 256 claim.quib thumb-claim.png 2>&1); then
  fail "gdk-pixbuf-thumbnailer made a thumbnail of a bare header claiming 65535 x 65535"
fi
case "$said" in
  *"truncated after row 0 of 65535"*) ;;
  *) fail "gdk-pixbuf-thumbnailer on a bare header claiming 65535 x 65535 says '$said'" ;;
esac
{
  printf 'P4\n16000 16000\n'
  head -c 32000000 /dev/zero
} | quib encode - large.quib || fail "quib encode failed on a white 16000 x 16000 PBM"
prlimit --as="$cap" gdk-pixbuf-thumbnailer -s 256 large.quib thumb-large.png ||
  fail "gdk-pixbuf-thumbnailer failed on a 16000 x 16000 page under a 128 MiB cap"
[ -s thumb-large.png ] || fail "gdk-pixbuf-thumbnailer wrote no thumb-large.png"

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
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc $(pkg-config --cflags quib) readme_example.c -o readme_example $(pkg-config --libs quib) ||
  fail "the C example does not build against pkg-config quib"
./readme_example page.quib >decoded.txt || fail "the C example did not decode page.quib"
echo "deb-user-checks.sh: quib $version, pkg-config, image/x-quib by name and content," \
  "thumbnails by command and by entry (a header bomb and a 16000 x 16000 page under" \
  "a 128 MiB cap), C example: $(cat decoded.txt)" >&2
