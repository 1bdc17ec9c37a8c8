#!/usr/bin/env bash
# The main job on the bundled sample: decode samples/sample.quib to sample.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
./build/release/tools/quib decode samples/sample.quib sample.png
echo "wrote sample.png" >&2
