#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests): decode and encode of
# our format against G4 TIFF, JBIG1 and PNG over the corpus, the peak memory
# of a streamed decode of the 600-dpi page, and pages per second of
# `quib convert -j N` against N processes. Arguments go to quib-bench (for
# example --rounds 15, --only text-, --decode-only, --wall); with --json its
# output stays plain JSON on standard output and the other figures go to
# standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh all

build=build/bench
source scripts/data-dirs.sh
quib_need_data corpus
corpus="$QUIB_CORPUS_DIR"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIB_BUILD_TESTS=OFF \
  -DQUIB_BUILD_BENCH=ON -DQUIB_CORPUS_DIR="$corpus" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quib-bench quib-bench-rows quib-bench-context quib-cli \
  quibflt >/dev/null

out=1
for a in "$@"; do [ "$a" = --json ] && out=2; done
say() { echo "$@" >&"$out"; }

"$build/bench/quib-bench" --corpus "$corpus" "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/quib-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Peak resident memory of decoding the 600-dpi page: through quib::decodeRows
# into a sink that drops the rows, and through the command-line tool to PBM.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
page="$corpus/text-dense-600dpi-01.pbm"
"$build/bench/quib-bench-rows" encode "$page" "$work/page.quib"
say ""
say "peak resident memory, decoding text-dense-600dpi-01 ($(stat -c %s "$work/page.quib") bytes):"
say "  quib::decodeRows, rows dropped:   $(peak "$build/bench/quib-bench-rows" decode "$work/page.quib") KB"
say "  quib decode page.quib out.pbm:    $(peak "$build/tools/quib" decode "$work/page.quib" "$work/out.pbm") KB"

# Files that claim 65535 x 65535 pixels from a few bytes, through every API:
# each ends at once or gives its rows, in a few rows of memory.
say ""
"$build/bench/quib-bench-rows" limits --cli "$build/tools/quib" --filter "$build/libquibflt.so" >&"$out"

# What finding the calling thread's I/O context costs, before and after
# thousands of threads have used the filter and ended.
say ""
"$build/bench/quib-bench-context" >&"$out"

# quib convert -j N against N independent -j 1 processes over the same pages,
# in alternating bursts (scripts/bench-scaling.sh).
say ""
QUIB="$build/tools/quib" QUIB_CORPUS="$corpus" bash scripts/bench-scaling.sh >&"$out"
