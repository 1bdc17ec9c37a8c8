#!/usr/bin/env bash
# Builds the browser viewer into build/web/: the page of web/, its scripts and
# quib.wasm, the C API's decoder compiled by Debian's emscripten (preset web).
# Installs emscripten when it is missing. Open build/web/index.html, from the
# disk or from any static server.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh web
cmake --preset web >/dev/null
cmake --build --preset web -j "$(nproc)"
out=build/web
staging="$(mktemp -d build/web.XXXXXX)"
trap 'rm -rf "$staging"' EXIT
node web/bundle.js build/wasm/web/quib.wasm "$staging"
chmod 755 "$staging"
rm -rf "$out"
mv "$staging" "$out"
trap - EXIT
raw=$(stat -c %s "$out/quib.wasm")
packed=$(gzip -9c "$out/quib.wasm" | wc -c)
echo "build-web.sh: $out/index.html; quib.wasm $raw bytes, $packed gzipped"
