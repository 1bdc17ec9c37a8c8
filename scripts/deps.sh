#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
# Sourced by the other scripts; safe to run again.
set -euo pipefail

QUIB_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
  libpng-dev libtiff-dev libjbig-dev
  libtiff-tools jbigkit-bin netpbm pngcheck
  # The CLI test checks the manual page with groff.
  groff-base
  # scripts/bench.sh: peak memory by /usr/bin/time.
  time
  # Sanitizer builds and fuzz targets: clang and its runtimes, libFuzzer among them.
  clang libclang-rt-14-dev
  # The 32-bit Windows DLL: cross-compiler, and wine to test it (i386 only, no
  # wine64); the i386 architecture is added when wine32:i386 is missing.
  g++-mingw-w64-i686 wine wine32:i386
)

quib_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then return 0; fi
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

quib_install_packages "${QUIB_PACKAGES[@]}"
