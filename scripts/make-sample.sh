#!/usr/bin/env bash
# Makes the bundled sample, samples/sample.quib: the top of a real page of the
# corpus (QUIB_CORPUS_DIR, scripts/data-dirs.sh), cropped with netpbm and
# encoded by our encoder; and docs/sample.png, the README's picture of its decode. The page and its licence
# are named in samples/README.md.
# QUIB names the quib tool to use; without it the release build is made and used.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh all
source scripts/data-dirs.sh
quib_need_data corpus
corpus="$QUIB_CORPUS_DIR"
if [ -z "${QUIB:-}" ]; then
  bash scripts/build.sh release
  QUIB=./build/release/tools/quib
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The running head and the first entries of page 12 of bash(1), between the blank
# rows above the head (the first ink is at row 113) and those below row 1012.
pamcut -top 83 -height 937 "$corpus/text-dense-200dpi-fax-01.pbm" > "$work/crop.pbm"
"$QUIB" encode --force "$work/crop.pbm" samples/sample.quib
"$QUIB" decode --force samples/sample.quib docs/sample.png
"$QUIB" info samples/sample.quib
