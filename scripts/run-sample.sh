#!/usr/bin/env bash
# The main job on the bundled sample: decode samples/sample.quib to sample.png
# (again on every run: the file is this script's own).
# Installs and builds only what the tools need (preset tools, build/tools/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh tools
./build/tools/tools/quib decode --force samples/sample.quib sample.png
echo "wrote sample.png" >&2
