#!/usr/bin/env bash
# Builds from nothing and runs every test: the release build (with the Win32
# DLL under wine), the browser viewer in headless Chromium, then the sanitizer
# builds and the fuzz smoke runs. Ends with one line that counts the tests of
# every CTest run.
set -euo pipefail
cd "$(dirname "$0")/.."
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
bash scripts/build.sh release
ctest --preset release 2>&1 | tee -a "$log"
bash scripts/test-web.sh
QUIB_CTEST_LOG="$log" bash scripts/test-sanitizers.sh
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "test.sh: %d passed, %d failed\n", total - failed, failed }' "$log"
