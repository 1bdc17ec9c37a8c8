#!/usr/bin/env bash
# Configures and builds one preset (default: release), after installing what
# it needs: the tools preset needs only the tools' packages.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
if [ "$preset" = tools ]; then source scripts/deps.sh tools; else source scripts/deps.sh all; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
