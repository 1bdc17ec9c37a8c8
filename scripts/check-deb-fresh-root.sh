#!/usr/bin/env bash
# The Debian packages as a user meets them: a fresh Debian 12 root made by
# debootstrap (minbase), into which two sets are installed in turn with
# apt-get install ./<package>.deb (Recommends too, as apt does by default):
# the viewer's (libquib1 and quib-gdk-pixbuf) and then the whole set. For
# each set, and for the tool alone, it reports the packages and megabytes apt
# adds (with and without Recommends, beside gdk-pixbuf's own), runs the user's
# checks of scripts/deb-user-checks.sh in the root (with the tools a user
# would add for them: xdg-utils, and for the whole set a C and C++ compiler,
# pkg-config, CMake and Ninja), checks the thumbnail and the decoded page
# against the page, and then purges the set: none of its files is left, the
# loader cache and the MIME database forget it. Needs root (debootstrap,
# chroot) and the Debian mirror of apt's sources (QUIB_DEBIAN_MIRROR
# overrides it); takes a few minutes, so CI runs the same checks on the
# extracted packages instead (test-package.sh). The whole set has the GIMP
# plug-in, and so GIMP, which opens the page in the root. Builds the packages first
# (scripts/package-deb.sh), so that what it checks is the tree's.
# QUIB_KEEP_ROOT=1 keeps the root (build/fresh-root) for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/data-dirs.sh
quib_need_data vectors
vectors="$QUIB_VECTORS_DIR"
page="$vectors/img-text-page"  # 400 x 300, white-first
source scripts/deps.sh package
fail() {
  echo "check-deb-fresh-root.sh: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root, for debootstrap and chroot"

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
bash scripts/package-deb.sh
mapfile -t all_debs <build/deb/packages
viewer_debs=("build/deb/libquib1_${version}_${arch}.deb" "build/deb/quib-gdk-pixbuf_${version}_${arch}.deb")
for deb in "${all_debs[@]}"; do [ -f "$deb" ] || fail "$deb is listed in build/deb/packages but missing"; done
mirror="${QUIB_DEBIAN_MIRROR:-}"
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -nE 's|^URIs:[[:space:]]*(https?://[^[:space:]]*/debian)/?$|\1|p' | head -n 1)
fi
if [ -z "$mirror" ]; then
  mirror=$(sed -nE 's|^deb[[:space:]]+(https?://[^[:space:]]*/debian)/?[[:space:]]+bookworm[[:space:]].*|\1|p' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
[ -n "$mirror" ] || fail "no Debian mirror in apt's sources; set QUIB_DEBIAN_MIRROR"

root="$PWD/build/fresh-root"
log=build/deb/install.log
# The root has debootstrap's own /dev; only /proc is mounted into it, and the
# root is removed only once nothing is mounted there.
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc" || umount -l "$root/proc" || true; fi
  if [ -z "${QUIB_KEEP_ROOT:-}" ] && ! grep -q " $root/" /proc/mounts; then rm -rf "$root"; fi
}
trap cleanup EXIT
cleanup
echo "check-deb-fresh-root.sh: debootstrap bookworm from $mirror into $root" >&2
debootstrap --variant=minbase bookworm "$root" "$mirror" >build/deb/debootstrap.log 2>&1 ||
  fail "debootstrap failed; see build/deb/debootstrap.log"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
in_root apt-get update -q >"$log" 2>&1 || fail "apt-get update failed in the root; see $log"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cache="$root/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache"

# What apt would add to the fresh root, by its own summary, without
# installing it: measure LABEL APT-OPTION... PACKAGE-OR-DEB...
measure() {
  local label="$1" said count megabytes
  shift
  said=$(in_root sh -c "cd /tmp/quib-measure && apt-get install --assume-no $*" 2>&1 || true)
  count=$(sed -nE 's/^[0-9]+ upgraded, ([0-9]+) newly installed.*/\1/p' <<<"$said")
  megabytes=$(sed -nE 's/^After this operation, ([0-9.,]+ [kMG]B) of additional disk space.*/\1/p' \
    <<<"$said")
  if [ -z "$count" ] || [ -z "$megabytes" ]; then fail "apt-get install --assume-no $* said: $said"; fi
  echo "check-deb-fresh-root.sh: $label: $count packages, $megabytes" >&2
}
mkdir -p "$root/tmp/quib-measure"
cp "${all_debs[@]}" "$root/tmp/quib-measure/"
local_deb() { echo "./$(basename "build/deb/$1_${version}_${arch}.deb")"; }
measure "gdk-pixbuf alone, for comparison" libgdk-pixbuf-2.0-0
measure "the viewer's set" "$(local_deb libquib1)" "$(local_deb quib-gdk-pixbuf)"
measure "the viewer's set without Recommends" --no-install-recommends "$(local_deb libquib1)" \
  "$(local_deb quib-gdk-pixbuf)"
measure "the tool" "$(local_deb quib)"
measure "the tool without Recommends (no OCR data)" --no-install-recommends "$(local_deb quib)"
measure "Qt 5's and Qt 6's QtGui alone, for comparison" libqt5gui5 libqt6gui6
measure "the Qt plug-ins" "$(local_deb libquib1)" "$(local_deb qt5-image-formats-plugin-quib)" \
  "$(local_deb qt6-image-formats-plugin-quib)"
measure "GIMP alone, for comparison" gimp
measure "the GIMP plug-in" "$(local_deb libquib1)" "$(local_deb gimp-quib)"
measure "the GIMP plug-in without Recommends" --no-install-recommends "$(local_deb libquib1)" \
  "$(local_deb gimp-quib)"
measure "the whole set" "${all_debs[@]/#build\/deb\//./}"
rm -rf "$root/tmp/quib-measure"

# check_set NAME TOOLS DEB...: installs the set, checks it as a user would,
# purges it and checks that nothing of it is left.
check_set() {
  local name="$1" tools="$2"
  shift 2
  local check="/tmp/quib-check-$name" debs=() packages=() deb said files left
  mkdir -p "$root$check"
  for deb in "$@"; do
    cp "$deb" "$root$check/"
    debs+=("./$(basename "$deb")")
    packages+=("$(dpkg-deb -f "$deb" Package)")
  done
  cp "$page.quib" "$root$check/page.quib"
  cp "$vectors/byte20-2.quib" "$root$check/version-2.quib"
  cp scripts/deb-user-checks.sh "$root$check/"
  cp -r tests/consumer "$root$check/consumer"
  [ "$name" = viewer ] || bash scripts/build-qt-readers.sh "$root$check"

  echo "check-deb-fresh-root.sh: $name: apt-get install ${debs[*]}" >&2
  in_root sh -c "cd $check && apt-get install -y -q ${debs[*]}" >"build/deb/install-$name.log" 2>&1 ||
    fail "apt-get install failed; see build/deb/install-$name.log"
  cat "build/deb/install-$name.log" >>"$log"
  # apt's own summary: "N newly installed" and the disk space they take.
  local count megabytes
  count=$(sed -nE 's/^[0-9]+ upgraded, ([0-9]+) newly installed.*/\1/p' "build/deb/install-$name.log")
  megabytes=$(sed -nE 's/^After this operation, ([0-9.,]+ [kMG]B) of additional disk space.*/\1/p' \
    "build/deb/install-$name.log")
  echo "check-deb-fresh-root.sh: $name: apt-get installed $count packages, $megabytes" >&2
  grep -q pixbufloader-quib "$cache" || fail "$name: the installed loader is not in $cache"
  files=$(for p in "${packages[@]}"; do
    in_root dpkg-query -L "$p" | while read -r f; do [ -d "$root$f" ] || echo "$f"; done
  done)

  # shellcheck disable=SC2086 # the tools are words
  in_root apt-get install -y -q --no-install-recommends $tools >>"$log" 2>&1 ||
    fail "$name: the user's tools ($tools) did not install"
  in_root env QUIB_FILTER="/usr/lib/$multiarch/quib/libquibflt.so" \
    bash "$check/deb-user-checks.sh" "$check" "$version" "$name"
  /usr/bin/python3 scripts/deb_page_check.py "$root$check" "$page.pbm" white-first "$name"
  # The GIMP plug-in, in a set that has it: the installed GIMP, in batch mode
  # with a profile of its own, opens the page by its content and exports it
  # as PBM, whose 1 bits (black) are the white-first page's pixel values.
  if [[ " ${packages[*]} " == *" gimp-quib "* ]]; then
    in_root env HOME="$check" GIMP2_DIRECTORY="$check/gimp-profile" gimp -i -d -f -n --no-splash \
      -b "(let* ((image (car (gimp-file-load 1 \"$check/page.quib\" \"page.quib\")))) (file-pbm-save 1 image (car (gimp-image-get-active-drawable image)) \"$check/gimp-page.pbm\" \"gimp-page.pbm\" 1))" \
      -b "(gimp-quit 0)" >>"$log" 2>&1 || fail "$name: GIMP did not open page.quib; see $log"
    /usr/bin/python3 -c 'import sys; from PIL import Image
a, b = (Image.open(p).convert("1").tobytes() for p in sys.argv[1:])
sys.exit(a != b)' "$root$check/gimp-page.pbm" "$page.pbm" ||
      fail "$name: GIMP's page.quib is not the page's pixels"
    echo "check-deb-fresh-root.sh: $name: GIMP opened page.quib through gimp-quib" >&2
  fi

  in_root apt-get purge -y -q "${packages[@]}" >>"$log" 2>&1 || fail "$name: apt-get purge failed"
  for p in "${packages[@]}"; do
    # shellcheck disable=SC2016 # dpkg-query's own field, not the shell's
    if in_root dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^.[^n]'; then
      fail "$name: $p is not purged: $(in_root dpkg-query -W -f='${db:Status-Abbrev}' "$p")"
    fi
  done
  left=$(for f in $files; do [ -e "$root$f" ] || [ -L "$root$f" ] && echo "$f"; done || true)
  [ -z "$left" ] || fail "$name: purged, but these are left: $left"
  ! grep -q pixbufloader-quib "$cache" || fail "$name: the loader cache still names the loader"
  [ ! -e "$root/usr/share/mime/image/x-quib.xml" ] || fail "$name: the MIME database still holds image/x-quib"
  said=$(in_root xdg-mime query filetype "$check/page.quib")
  [ "$said" != image/x-quib ] || fail "$name: xdg-mime still finds image/x-quib after the purge"
  echo "check-deb-fresh-root.sh: $name: installed ($count packages, $megabytes), checked and" \
    "purged; nothing left, and page.quib is $said" >&2
}

check_set viewer "xdg-utils libfile-mimeinfo-perl" "${viewer_debs[@]}"
check_set all "xdg-utils libfile-mimeinfo-perl pkg-config gcc g++ libc6-dev cmake ninja-build" \
  "${all_debs[@]}"
echo "check-deb-fresh-root.sh: both sets installed, checked and purged in a fresh bookworm root" >&2
