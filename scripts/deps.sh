#!/usr/bin/env bash
# Installs the Debian packages that a job needs, when any is missing. Sourced
# by the other scripts with the job's name: "tools" for what building the
# tools takes (the README's main job), "package" for the Debian package
# (scripts/package-deb.sh), "gimp" for the GIMP plug-in and its test,
# "python" for the Python package, "web" for the
# browser viewer and "web-test" for its test, "screenshot" for the README's
# picture of Eye of GNOME, "docs" for the picture of the layers, "bench-ocr"
# for scripts/bench-ocr.sh's peer, "all" (the
# default) for the tests, the sanitizer and fuzz builds, the Win32 DLL, the
# package, the Python package, the viewer, the analysers and the benchmark as
# well. "qt" is the Qt plug-in's job, "screenshot-qt" qimgv's picture. Safe
# to run again.
set -euo pipefail

# Building the library and the quib tool.
QUIB_TOOL_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libpng-dev libtiff-dev libcli11-dev nlohmann-json3-dev
  # join and split: PDF through qpdf, the text layer of --ocr through Tesseract;
  # PDF/A's output intent, Gray.icc, embedded in the tool when it is built.
  libqpdf-dev libtesseract-dev icc-profiles-free
  # check's digest of the pixels: nettle's SHA-256.
  nettle-dev
)

# Everything else: the tests and the peers' tools they compare with, the
# sanitizer builds, the Win32 cross-build and the benchmark.
QUIB_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libjbig-dev
  libtiff-tools jbigkit-bin netpbm pngcheck
  # The CLI test checks the manual page with groff.
  groff-base
  # The document tests: PDFs checked by qpdf and poppler, --ocr with English,
  # PDF/A's XMP metadata read by xmllint.
  qpdf poppler-utils tesseract-ocr-eng libxml2-utils
  # scripts/bench.sh: peak memory by /usr/bin/time; scripts/bench-startup.sh:
  # start-up times by hyperfine.
  time hyperfine
  # The CLI test of durable outputs: the syncs and renames, seen by strace.
  strace
  # Sanitizer builds and fuzz targets: clang and its runtimes, libFuzzer among them.
  clang libclang-rt-14-dev
  # The 32-bit Windows DLL: cross-compiler, and wine to test it (wine32:i386);
  # the i386 architecture is added when wine32:i386 is missing.
  g++-mingw-w64-i686 wine wine32:i386
  # The 64-bit Windows DLLs: cross-compiler, and wine64 to test them.
  g++-mingw-w64-x86-64 wine64
)

# The test command's lint and format jobs: clang-tidy (.clang-tidy), cppcheck
# and clang-format (.clang-format), the versions of Debian's clang.
QUIB_LINT_PACKAGES=(clang-format clang-tidy cppcheck)

# The gdk-pixbuf loader (pixbuf/) and its test: gdk-pixbuf's development
# files, and update-mime-database for the test's MIME database.
QUIB_PIXBUF_PACKAGES=(libgdk-pixbuf-2.0-dev shared-mime-info)

# The Qt image-format plug-in (qt/) and its tests, for Qt 5 and Qt 6: their
# development files (QtGui, QtTest, moc).
QUIB_QT_PACKAGES=(qtbase5-dev qt6-base-dev)

# The GIMP plug-in (gimp/): GIMP's development files, which the Debian
# package builds with too, and for its test GIMP itself (installed without
# its Recommends, as every package here), run in batch mode.
QUIB_GIMP_DEV_PACKAGES=(libgimp2.0-dev)
QUIB_GIMP_PACKAGES=("${QUIB_GIMP_DEV_PACKAGES[@]}" gimp)

# scripts/package-deb.sh and the package's checks: dpkg-buildpackage with
# debhelper, lintian, the Python module's build (dh-python's pybuild over
# pybind11), and what the checks run as a user would:
# gdk-pixbuf-thumbnailer, xdg-mime (with File::MimeInfo's mimetype), numpy
# for the module, Pillow for the thumbnail's pixels; debootstrap for the
# fresh root of scripts/check-deb-fresh-root.sh.
QUIB_PACKAGE_PACKAGES=(
  debhelper dpkg-dev fakeroot lintian
  dh-python python3-all-dev python3-setuptools python3-pybind11 pybind11-dev
  libgdk-pixbuf2.0-bin xdg-utils libfile-mimeinfo-perl python3-numpy python3-pil
  debootstrap
)

# The Python package (python/) and its tests (scripts/test-python.sh): Debian's
# Python with numpy, Pillow and Dask, built with pybind11, no download from PyPI.
# The cluster tests: strace for the order of syncs and renames, openssl for the
# TLS recipe's certificates, iproute2 and nftables for the hosts in network
# namespaces and the cut worker.
QUIB_PYTHON_PACKAGES=(
  python3-dev python3-venv python3-setuptools python3-wheel python3-pybind11 pybind11-dev
  python3-numpy python3-pil python3-dask python3-distributed python3-pytest
  strace openssl iproute2 nftables
)

# The browser viewer (scripts/build-web.sh): CMake and Ninja for the preset
# (emscripten only suggests cmake), and Debian's emscripten, which brings
# clang, lld, binaryen and the acorn its optimiser needs (not npm, which
# conflicts with a Node.js from elsewhere).
QUIB_WEB_PACKAGES=(cmake ninja-build emscripten)
# Its browser test (scripts/test-web.sh): headless Chromium, driven by
# puppeteer-core from npm (package-lock.json); netpbm's pngtopnm reads the
# saved PNG back.
QUIB_WEB_TEST_PACKAGES=(chromium netpbm)
# npm itself only where no npm is on PATH (a bare Debian root): Debian's npm
# conflicts with a Node.js installed from elsewhere, which brings its own.
if ! command -v npm >/dev/null 2>&1; then QUIB_WEB_TEST_PACKAGES+=(npm); fi

# scripts/screenshot-eog.sh: Eye of GNOME in a virtual X server, captured by
# ImageMagick's import. Not a test, so not in "all": CI would install a
# desktop's worth of packages that no test uses.
QUIB_SCREENSHOT_PACKAGES=(eog xvfb xauth imagemagick)
# scripts/screenshot-qimgv.sh: the same with qimgv, a Qt viewer.
QUIB_QT_SCREENSHOT_PACKAGES=(qimgv xvfb xauth imagemagick)

# scripts/bench-ocr.sh: ocrmypdf, the peer of join --ocr, poppler's pdftotext
# for the words each finds, /usr/bin/time for their CPU time. Not a test, so
# not in "all".
QUIB_BENCH_OCR_PACKAGES=(ocrmypdf poppler-utils tesseract-ocr-eng time)

# scripts/make-layers-png.sh: Graphviz's dot and tred draw the picture of
# docs/architecture.md from the layer table. Not a test, so not in "all".
QUIB_DOCS_PACKAGES=(graphviz)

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

case "${1:-all}" in
  tools) quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" ;;
  package) quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" "${QUIB_PIXBUF_PACKAGES[@]}" \
    "${QUIB_QT_PACKAGES[@]}" "${QUIB_GIMP_DEV_PACKAGES[@]}" "${QUIB_PACKAGE_PACKAGES[@]}" ;;
  qt) quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" "${QUIB_QT_PACKAGES[@]}" ;;
  gimp) quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" "${QUIB_TEST_PACKAGES[@]}" \
    "${QUIB_GIMP_PACKAGES[@]}" ;;
  python) quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" "${QUIB_PYTHON_PACKAGES[@]}" ;;
  web) quib_install_packages "${QUIB_WEB_PACKAGES[@]}" ;;
  web-test) quib_install_packages "${QUIB_WEB_PACKAGES[@]}" "${QUIB_WEB_TEST_PACKAGES[@]}" ;;
  screenshot) quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" "${QUIB_PIXBUF_PACKAGES[@]}" \
    "${QUIB_PACKAGE_PACKAGES[@]}" "${QUIB_SCREENSHOT_PACKAGES[@]}" ;;
  screenshot-qt) quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" "${QUIB_PIXBUF_PACKAGES[@]}" \
    "${QUIB_QT_PACKAGES[@]}" "${QUIB_PACKAGE_PACKAGES[@]}" "${QUIB_QT_SCREENSHOT_PACKAGES[@]}" ;;
  docs) quib_install_packages "${QUIB_DOCS_PACKAGES[@]}" ;;
  bench-ocr) quib_install_packages "${QUIB_BENCH_OCR_PACKAGES[@]}" ;;
  all)
    quib_install_packages "${QUIB_TOOL_PACKAGES[@]}" "${QUIB_TEST_PACKAGES[@]}" \
      "${QUIB_PIXBUF_PACKAGES[@]}" "${QUIB_QT_PACKAGES[@]}" "${QUIB_PACKAGE_PACKAGES[@]}" "${QUIB_PYTHON_PACKAGES[@]}" \
      "${QUIB_WEB_PACKAGES[@]}" "${QUIB_WEB_TEST_PACKAGES[@]}" "${QUIB_LINT_PACKAGES[@]}" \
      "${QUIB_GIMP_PACKAGES[@]}"
    ;;
  *) echo "deps.sh: unknown job '$1' (tools, package, qt, gimp, python, web, web-test, screenshot, screenshot-qt, docs, bench-ocr or all)" >&2; return 2 2>/dev/null || exit 2 ;;
esac
