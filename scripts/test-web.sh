#!/usr/bin/env bash
# The browser viewer's tests: builds build/web (scripts/build-web.sh), installs
# the test's npm packages as package-lock.json pins them (puppeteer-core, which
# downloads no browser) and runs tests/web in Debian's headless chromium. The
# speed comparison needs the release build's quib and quib-bench-decode.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh web-test
bash scripts/build-web.sh
if [ ! -x build/release/tools/quib ] || [ ! -x build/release/bench/quib-bench-decode ]; then
  bash scripts/build.sh release
fi
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
# One file at a time, so that the speed comparison has the machine to itself;
# --expose-gc lets the module test collect the decoders it leaves unclosed.
node --expose-gc --test --test-concurrency=1 tests/web/
