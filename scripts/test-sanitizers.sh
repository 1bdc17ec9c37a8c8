#!/usr/bin/env bash
# The sanitizer jobs of scripts/test.sh side by side: every test under
# AddressSanitizer with UndefinedBehaviorSanitizer, the tests labelled threads
# under ThreadSanitizer, then each fuzz target for a short while
# (QUIB_FUZZ_SECONDS, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/test.sh asan tsan fuzz "$@"
