#!/usr/bin/env bash
# The main job on the bundled sample: decode samples/sample.quib to sample.pbm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
./build/release/tools/quib-host load samples/sample.quib --pbm sample.pbm
echo "wrote sample.pbm" >&2
