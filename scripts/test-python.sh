#!/usr/bin/env bash
# The Python package: installs it with pip, without the network, into a fresh
# venv over Debian's Python (build/python-venv), and runs its pytest suite.
# The extension links a build's libquib.a and the tests compare with its quib
# tool: both are built first, incrementally, in QUIB_BUILD_DIR (scripts/test.sh
# gives the CI release build's); without it in build/release when that exists,
# else in the tools preset's build. setuptools builds under build/python-build,
# not in python/. With QUIB_JUNIT_DIR set, pytest writes python.xml there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh python
if [ -n "${QUIB_BUILD_DIR:-}" ]; then
  build="$QUIB_BUILD_DIR"
elif [ -f build/release/CMakeCache.txt ]; then
  build=build/release
else
  build=build/tools
fi
if [ ! -f "$build/CMakeCache.txt" ]; then cmake --preset tools >/dev/null; fi
cmake --build "$build" --target quib quib-cli -j 6

venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
setup_out="$PWD/build/python-build"
mkdir -p "$setup_out"
printf '[build]\nbuild_base = %s\n[egg_info]\negg_base = %s\n' "$setup_out" "$setup_out" \
  >"$setup_out/setup.cfg"
# --isolated: no pip configuration or PIP_* variables; --no-index: nothing is
# fetched, every requirement comes from Debian's packages.
DIST_EXTRA_CONFIG="$setup_out/setup.cfg" QUIB_STATIC_LIBRARY="$PWD/$build/libquib.a" \
  "$venv/bin/python" -m pip install -q --isolated --no-index --no-build-isolation ./python
junit=()
if [ -n "${QUIB_JUNIT_DIR:-}" ]; then junit=(--junitxml="$QUIB_JUNIT_DIR/python.xml"); fi
QUIB_CLI="$PWD/$build/tools/quib" "$venv/bin/python" -m pytest -q -rs -p no:cacheprovider \
  -W ignore::DeprecationWarning "${junit[@]}" python/tests
