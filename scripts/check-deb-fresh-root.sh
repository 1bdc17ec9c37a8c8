#!/usr/bin/env bash
# The Debian package as a user meets it: a fresh Debian 12 root made by
# debootstrap (minbase), the package installed with apt-get install
# ./quib_*.deb, the user's checks of scripts/deb-user-checks.sh run in it
# (with the tools a user would add: pkg-config, a C compiler, xdg-utils), the
# thumbnail and the C example checked against the page, and then the package
# purged: the loader cache and the MIME database forget it, and none of its
# files is left. Needs root (debootstrap, chroot) and the Debian mirror of
# apt's sources (QUIB_DEBIAN_MIRROR overrides it); takes a few minutes, so CI
# runs the same checks on an extracted package instead (test-package.sh).
# Builds the package first when build/deb holds none. QUIB_KEEP_ROOT=1 keeps
# the root (build/fresh-root) for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh package
fail() {
  echo "check-deb-fresh-root.sh: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root, for debootstrap and chroot"

version=$(dpkg-parsechangelog -S Version)
deb="build/deb/quib_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
[ -f "$deb" ] || bash scripts/package-deb.sh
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

check=/tmp/quib-check
mkdir -p "$root$check"
page=../shared/vectors/img-text-page  # 400 x 300, white-first
cp "$deb" scripts/deb-user-checks.sh tests/consumer/readme_example.c "$root$check/"
cp "$page.quib" "$root$check/page.quib"
cp ../shared/vectors/byte20-2.quib "$root$check/version-2.quib"

echo "check-deb-fresh-root.sh: apt-get install ./$(basename "$deb")" >&2
in_root apt-get update -q >/dev/null
in_root sh -c "cd $check && apt-get install -y -q ./quib_*.deb" >build/deb/install.log 2>&1 ||
  fail "apt-get install ./quib_*.deb failed; see build/deb/install.log"
in_root apt-get install -y -q --no-install-recommends pkg-config gcc libc6-dev xdg-utils \
  libfile-mimeinfo-perl >>build/deb/install.log 2>&1 || fail "the user's tools did not install"
in_root bash "$check/deb-user-checks.sh" "$check" "$version"
/usr/bin/python3 scripts/deb_page_check.py "$root$check" "$page.pbm" white-first

# Uninstall: nothing of the package is left, the cache and database forget it.
files=$(in_root dpkg-query -L quib | while read -r f; do [ -d "$root$f" ] || echo "$f"; done)
multiarch=$(in_root dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH)
cache="$root/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache"
grep -q pixbufloader-quib "$cache" || fail "the installed loader is not in $cache"
in_root apt-get purge -y -q quib >>build/deb/install.log 2>&1 || fail "apt-get purge quib failed"
left=$(for f in $files; do [ -e "$root$f" ] && echo "$f"; done || true)
[ -z "$left" ] || fail "purged, but these are left: $left"
! grep -q pixbufloader-quib "$cache" || fail "the loader cache still names the loader"
[ ! -e "$root/usr/share/mime/image/x-quib.xml" ] || fail "the MIME database still holds image/x-quib"
said=$(in_root xdg-mime query filetype "$check/page.quib")
[ "$said" != image/x-quib ] || fail "xdg-mime still finds image/x-quib after the purge"
echo "check-deb-fresh-root.sh: installed, checked and purged in a fresh bookworm root;" \
  "after the purge page.quib is $said" >&2
