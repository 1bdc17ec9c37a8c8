#!/usr/bin/env bash
# The Python package: installs it with pip, without the network, into a fresh
# venv over Debian's Python (build/python-venv), and runs its pytest suite.
# The extension links the release build's libquib.a and the tests compare with
# its quib tool: both are built first (incrementally when build/release exists,
# as after scripts/test.sh's release build; else the tools preset's build).
# Run by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh python
if [ -f build/release/CMakeCache.txt ]; then build=build/release; else build=build/tools; fi
if [ ! -f "$build/CMakeCache.txt" ]; then cmake --preset tools >/dev/null; fi
cmake --build "$build" --target quib quib-cli -j 6

venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
# --isolated: no pip configuration or PIP_* variables; --no-index: nothing is
# fetched, every requirement comes from Debian's packages.
QUIB_STATIC_LIBRARY="$PWD/$build/libquib.a" "$venv/bin/python" -m pip install -q --isolated \
  --no-index --no-build-isolation ./python
QUIB_CLI="$PWD/$build/tools/quib" "$venv/bin/python" -m pytest -q -rs -p no:cacheprovider \
  -W ignore::DeprecationWarning python/tests
