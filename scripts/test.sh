#!/usr/bin/env bash
# Builds from nothing and runs every test: the release build (with the Win32
# DLL under wine), the Debian package and its checks, the Python package, the
# browser viewer in headless Chromium, then the sanitizer builds and the fuzz
# smoke runs. Ends with one line that counts the tests of every CTest, pytest
# and browser run.
set -euo pipefail
cd "$(dirname "$0")/.."
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
bash scripts/build.sh release
ctest --preset release 2>&1 | tee -a "$log"
bash scripts/test-package.sh
bash scripts/test-python.sh 2>&1 | tee -a "$log"
bash scripts/test-web.sh 2>&1 | tee -a "$log"
QUIB_CTEST_LOG="$log" bash scripts/test-sanitizers.sh
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     /^(=+ )?[0-9]+ (passed|failed).* in [0-9.]+s/ {
       for (i = 2; i <= NF; i++) {
         word = $i; sub(/,$/, "", word)
         if (word == "passed" || word == "xfailed" || word == "xpassed") total += $(i - 1)
         if (word == "failed" || word == "errors" || word == "error") { failed += $(i - 1); total += $(i - 1) }
       }
     }
     /^# (pass|fail) [0-9]+$/ { total += $3; if ($2 == "fail") failed += $3 }
     END { printf "test.sh: %d passed, %d failed\n", total - failed, failed }' "$log"
