#!/usr/bin/env bash
# The encoder's output byte for byte against a reference commit's (default
# main): builds the library of both, and bench/encoder_bytes.cpp against each,
# encodes every corpus page in both pixel polarities under every option set
# (palette polarity, order 2 and 0, pair flag word 0, 1, 2 and 65535,
# interpolation off and on) and compares sizes and hashes. Exit status 1 and
# the differing lines when any file differs.
#
#   scripts/check-encoder-bytes.sh [--ref COMMIT] [PAGE.pbm...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh all
source scripts/bench-reference.sh

ref=main
if [ "${1:-}" = --ref ]; then
  ref="$2"
  shift 2
fi
source scripts/data-dirs.sh
corpus="$QUIB_CORPUS_DIR"
pages=("$@")
if [ ${#pages[@]} -eq 0 ]; then
  quib_need_data corpus
  pages=("$corpus"/*.pbm)
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/quib-bytes.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The same configuration as bench-compare.sh's, so that the two share builds.
build() {  # build SOURCE BUILD NAME: the library, then the tool as NAME
  quib_quietly "$work/build.log" cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUIB_BUILD_TESTS=OFF -DQUIB_BUILD_BENCH=ON -DQUIB_CORPUS_DIR="$corpus"
  quib_quietly "$work/build.log" cmake --build "$2" -j 6 --target quib
  quib_quietly "$work/build.log" c++ -std=c++20 -O2 -I"$1/include" -Ibench -Itests/support \
    bench/encoder_bytes.cpp bench/pbm.cpp tests/support/pbm.cpp tests/support/files.cpp \
    "$2/libquib.a" -o "$work/$3"
}
quib_reference_source "$ref"
echo "building $refcommit and the working tree" >&2
build "$refsrc" build/bench-ref old
build . build/bench new

"$work/old" "${pages[@]}" >"$work/old.txt" &
"$work/new" "${pages[@]}" >"$work/new.txt"
wait $!
if diff "$work/old.txt" "$work/new.txt" >"$work/diff.txt"; then
  echo "byte-exact: $(wc -l <"$work/new.txt") files, $refcommit against the working tree"
else
  grep '^[<>]' "$work/diff.txt" | head -n 40
  echo "$(grep -c '^>' "$work/diff.txt") of $(wc -l <"$work/new.txt") files differ from $refcommit" >&2
  exit 1
fi
