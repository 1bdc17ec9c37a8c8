#!/usr/bin/env bash
# Every test under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then each fuzz target for a short while (QUIB_FUZZ_SECONDS,
# default 20). Run by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in asan tsan; do
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" 2>&1 | tee -a "${QUIB_CTEST_LOG:-/dev/null}"
done
bash fuzz/run.sh "${QUIB_FUZZ_SECONDS:-20}"
