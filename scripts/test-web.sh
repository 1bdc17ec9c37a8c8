#!/usr/bin/env bash
# The browser viewer's tests: builds build/web (scripts/build-web.sh), installs
# the test's npm packages as package-lock.json pins them (puppeteer-core, which
# downloads no browser) and runs tests/web in Debian's headless chromium. The
# speed comparison needs a native build's quib and quib-bench-decode: those of
# QUIB_BUILD_DIR (scripts/test.sh gives the CI release build's), else of
# build/release, built when missing. With QUIB_JUNIT_DIR set, the test runner
# also writes web.xml there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh web-test
bash scripts/build-web.sh
build="${QUIB_BUILD_DIR:-build/release}"
if [ ! -x "$build/tools/quib" ] || [ ! -x "$build/bench/quib-bench-decode" ]; then
  if [ -n "${QUIB_BUILD_DIR:-}" ]; then
    cmake --build "$build" --target quib-cli quib-bench-decode
  else
    bash scripts/build.sh release
  fi
fi
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
reporters=()
if [ -n "${QUIB_JUNIT_DIR:-}" ]; then
  mkdir -p "$QUIB_JUNIT_DIR"
  reporters=(--test-reporter=tap --test-reporter-destination=stdout
    --test-reporter=junit --test-reporter-destination="$QUIB_JUNIT_DIR/web.xml")
fi
# One file at a time, so that the speed comparison has the machine to itself;
# --expose-gc lets the module test collect the decoders it leaves unclosed.
QUIB_CLI="$PWD/$build/tools/quib" QUIB_BENCH_DECODE="$PWD/$build/bench/quib-bench-decode" \
  node --expose-gc --test --test-concurrency=1 "${reporters[@]}" tests/web/
