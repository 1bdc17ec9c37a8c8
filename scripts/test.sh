#!/usr/bin/env bash
# Builds from nothing and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
ctest --preset release
bash scripts/test-sanitizers.sh
