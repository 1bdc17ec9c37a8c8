#!/usr/bin/env bash
# quib join --ocr against ocrmypdf, in one run, on the same pages and cores:
# the corpus's text pages (text-, code-, table-), each at its resolution, made
# into one PDF by `quib join` without OCR, which both then take: quib as
# `quib join --ocr OUT IN` (its default -j, the CPUs it may run on; PDF/A-2b,
# its default with --ocr), ocrmypdf twice: as a user runs it,
# `ocrmypdf --jobs N -l eng IN OUT` (PDF/A-2b too, its default, and its default
# lossless optimisation), and stripped, `--output-type pdf --optimize 0` (no
# PDF/A conversion and no optimisation: the harder peer). On 1, 4 and all the
# cores this script may run on (taskset), the three alternate, each round in
# another order. Prints per core count the median wall time of each, the
# ratios quib / ocrmypdf (goal: at most 0.5), their CPU time, and the words
# pdftotext finds in each output, with their relative difference (goal:
# within 1 %). Not part of the tests.
#
# Usage: bench-ocr.sh [--rounds N]   (default 3)
#   QUIB             a built quib to measure (default: build/bench's, built here)
#   QUIB_CORPUS_DIR  the corpus (default ../shared/corpus, scripts/data-dirs.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "bench-ocr.sh: unknown argument '$1' (--rounds N)" >&2; exit 2 ;;
  esac
done
source scripts/data-dirs.sh
quib_need_data corpus
corpus="$QUIB_CORPUS_DIR"
source scripts/deps.sh bench-ocr
if [ -z "${QUIB:-}" ]; then
  source scripts/deps.sh tools
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIB_BUILD_TESTS=OFF \
    -DQUIB_CORPUS_DIR="$corpus" >/dev/null
  cmake --build build/bench -j 4 --target quib-cli >/dev/null
  QUIB=build/bench/tools/quib
fi
QUIB="$(realpath "$QUIB")"

work="$(mktemp -d "${TMPDIR:-/tmp}/quib-bench-ocr.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The pages, each at the resolution its name gives (the fax pages' 203.3 x 196
# as 200), then one PDF of them all.
pages=()
for f in "$corpus"/text-*.pbm "$corpus"/code-*.pbm "$corpus"/table-*.pbm; do
  [ -f "$f" ] || continue
  name="$(basename "$f" .pbm)"
  dpi="$(sed -E 's/.*-([0-9]+)dpi.*/\1/' <<<"$name")"
  "$QUIB" join "$work/$name.pdf" "$f" --dpi "$dpi"
  pages+=("$work/$name.pdf")
done
if [ ${#pages[@]} -eq 0 ]; then
  echo "bench-ocr.sh: no text pages in $corpus" >&2
  exit 2
fi
"$QUIB" join "$work/in.pdf" "${pages[@]}"

# The CPUs this script may run on, in order; the runs take the first 1, 4 and all.
mapfile -t cpus < <(/usr/bin/python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
counts=(1)
if [ ${#cpus[@]} -gt 4 ]; then counts+=(4); fi
if [ ${#cpus[@]} -gt 1 ]; then counts+=("${#cpus[@]}"); fi

# run TOOL CORES (TOOL quib, ocrmypdf or stripped): one run on the first CORES cpus; appends "wall cpu" to
# $work/TOOL.CORES, and leaves its output in $work/TOOL.pdf.
run() {
  local tool="$1" n="$2" list
  list="$(IFS=,; echo "${cpus[*]:0:$n}")"
  rm -f "$work/$tool.pdf"
  if [ "$tool" = quib ]; then
    /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$list" \
      "$QUIB" join "$work/$tool.pdf" "$work/in.pdf" --ocr
  elif [ "$tool" = ocrmypdf ]; then
    /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$list" \
      ocrmypdf -q --jobs "$n" -l eng "$work/in.pdf" "$work/$tool.pdf"
  else
    /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$list" \
      ocrmypdf -q --output-type pdf --optimize 0 --jobs "$n" -l eng "$work/in.pdf" "$work/$tool.pdf"
  fi
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time" >>"$work/$tool.$n"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
words() { pdftotext "$1" - | wc -w; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), ${#cpus[@]} CPUs for this run;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "tools: $("$QUIB" --version | head -1); ocrmypdf $(ocrmypdf --version); Tesseract $(tesseract --version 2>&1 | head -1 | cut -d' ' -f2)"
echo "pages: ${#pages[@]} text pages of the corpus, one PDF of $(stat -c %s "$work/in.pdf") bytes; $rounds rounds, the tools alternating"
echo ""
echo "ocrmypdf: as a user runs it (PDF/A-2b, optimised); stripped: --output-type pdf --optimize 0"
echo ""
echo "cores | quib s | ocrmypdf s | stripped s | quib / ocrmypdf | quib / stripped | quib CPU s | ocrmypdf CPU s | stripped CPU s | quib words | ocrmypdf words | words, quib against ocrmypdf"
echo "---|---|---|---|---|---|---|---|---|---|---|---"
tools=(quib ocrmypdf stripped)
for n in "${counts[@]}"; do
  for ((round = 0; round < rounds; ++round)); do
    for ((i = 0; i < 3; ++i)); do run "${tools[(round + i) % 3]}" "$n"; done
  done
  q=$(cut -d' ' -f1 "$work/quib.$n" | median)
  o=$(cut -d' ' -f1 "$work/ocrmypdf.$n" | median)
  s=$(cut -d' ' -f1 "$work/stripped.$n" | median)
  qc=$(cut -d' ' -f2 "$work/quib.$n" | median)
  oc=$(cut -d' ' -f2 "$work/ocrmypdf.$n" | median)
  sc=$(cut -d' ' -f2 "$work/stripped.$n" | median)
  qw=$(words "$work/quib.pdf")
  ow=$(words "$work/ocrmypdf.pdf")
  awk -v n="$n" -v q="$q" -v o="$o" -v s="$s" -v qc="$qc" -v oc="$oc" -v sc="$sc" -v qw="$qw" -v ow="$ow" 'BEGIN {
    printf "%d | %.2f | %.2f | %.2f | %.3f | %.3f | %.1f | %.1f | %.1f | %d | %d | %+.2f %%\n",
      n, q, o, s, q / o, q / s, qc, oc, sc, qw, ow, (qw - ow) * 100 / ow }'
done
