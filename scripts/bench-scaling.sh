#!/usr/bin/env bash
# How quib convert scales, against the machine's own: `quib convert -j N`
# over a set of pages, and N independent `quib convert -j 1` processes over
# the same pages (the list split into N parts of about equal bytes), in
# alternating bursts, so that both meet the same load. Prints the pages per
# second of each, and of one `-j 1` over them all, per burst and as medians,
# with the ratio convert -j N / N processes (goal: at least 0.95) and its
# spread over the rounds. Not part of the tests.
#
# Usage: bench-scaling.sh [N]   (N: the number of cores by default)
#   QUIB_BENCH_COPIES  how many times the corpus is taken (default 20)
#   QUIB_BENCH_ROUNDS  rounds of alternating bursts (default 5)
#   QUIB               a built quib to measure (default: build/bench's, built here)
#   QUIB_CORPUS_DIR    the corpus (default ../shared/corpus, scripts/data-dirs.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${1:-$(nproc)}"
copies="${QUIB_BENCH_COPIES:-20}"
rounds="${QUIB_BENCH_ROUNDS:-5}"
source scripts/data-dirs.sh
quib_need_data corpus
corpus="$QUIB_CORPUS_DIR"
if [ -z "${QUIB:-}" ]; then
  source scripts/deps.sh tools
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIB_BUILD_TESTS=OFF \
    -DQUIB_BUILD_BENCH=ON -DQUIB_CORPUS_DIR="$corpus" >/dev/null
  cmake --build build/bench -j 6 --target quib-cli >/dev/null
  QUIB=build/bench/tools/quib
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quib-bench-scaling.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The corpus taken `copies` times (links), and its pages in our format.
mkdir -p "$work/pbm"
for ((copy = 1; copy <= copies; ++copy)); do
  for f in "$corpus"/*.pbm; do ln -s "$f" "$work/pbm/$copy-$(basename "$f")"; done
done
"$QUIB" convert --to quib --out "$work/quib" "$work"/pbm/*.pbm >/dev/null 2>&1

# divide FOLDER: the folder's files in `jobs` lists part.0 ... of about equal
# bytes, the largest first, each to the list with the fewest bytes so far.
divide() {
  rm -f "$work"/part.*
  find -L "$1" -type f -printf '%s %p\n' | sort -rn | awk -v n="$jobs" -v dir="$work" '
    { k = 0; for (i = 1; i < n; ++i) if (bytes[i] < bytes[k]) k = i
      bytes[k] += $1; print $2 > (dir "/part." k) }'
}

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.1f", n / (b - a) }'; }

# together TO FOLDER: pages per second of one convert -j jobs over the folder.
together() {
  rm -rf "$work/out"
  local files=("$2"/*) t0 t1
  t0=$(now)
  "$QUIB" convert -j "$jobs" --to "$1" --out "$work/out" "${files[@]}" >/dev/null 2>&1
  t1=$(now)
  rate "${#files[@]}" "$t0" "$t1"
}

# alone TO FOLDER: pages per second of one convert -j 1 over the folder.
alone() {
  rm -rf "$work/out"
  local files=("$2"/*) t0 t1
  t0=$(now)
  "$QUIB" convert -j 1 --to "$1" --out "$work/out" "${files[@]}" >/dev/null 2>&1
  t1=$(now)
  rate "${#files[@]}" "$t0" "$t1"
}

# apart TO FOLDER: pages per second of `jobs` convert -j 1, one per part,
# from the first start to the last end.
apart() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  local count pids=() t0 t1 k pid
  count=$(find -L "$2" -type f | wc -l)
  t0=$(now)
  for ((k = 0; k < jobs; ++k)); do
    [ -s "$work/part.$k" ] || continue
    xargs -a "$work/part.$k" -d '\n' "$QUIB" convert -j 1 --to "$1" --out "$work/out" \
      >/dev/null 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  t1=$(now)
  rate "$count" "$t0" "$t1"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "quib convert on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start:" \
  "$(find "$work/pbm" -type l | wc -l) pages (the corpus $copies times), $rounds rounds"
for direction in "PBM->quib quib pbm" "quib->PBM pbm quib"; do
  read -r title to from <<<"$direction"
  divide "$work/$from"
  echo ""
  echo "$title, pages per second (wall clock), bursts alternating:"
  echo "  round  -j $jobs  $jobs x -j 1  ratio   -j 1"
  : >"$work/results"
  for ((round = 1; round <= rounds; ++round)); do
    # Each round runs the other first, so that neither always follows the other.
    if ((round % 2)); then
      t=$(together "$to" "$work/$from")
      a=$(apart "$to" "$work/$from")
    else
      a=$(apart "$to" "$work/$from")
      t=$(together "$to" "$work/$from")
    fi
    s=$(alone "$to" "$work/$from")
    ratio=$(awk -v t="$t" -v a="$a" 'BEGIN { printf "%.3f", t / a }')
    echo "$t $a $ratio $s" >>"$work/results"
    printf '  %5d  %6.1f  %9.1f  %5.3f  %5.1f\n' "$round" "$t" "$a" "$ratio" "$s"
  done
  t=$(cut -d' ' -f1 "$work/results" | median)
  a=$(cut -d' ' -f2 "$work/results" | median)
  s=$(cut -d' ' -f4 "$work/results" | median)
  low=$(cut -d' ' -f3 "$work/results" | sort -g | head -1)
  high=$(cut -d' ' -f3 "$work/results" | sort -g | tail -1)
  printf '  median %6.1f  %9.1f  %5.3f  %5.1f  (ratio %s to %s over the rounds)\n' \
    "$t" "$a" "$(cut -d' ' -f3 "$work/results" | median)" "$s" "$low" "$high"
  awk -v t="$t" -v a="$a" -v s="$s" -v n="$jobs" 'BEGIN {
    printf "  -j %d is %.2f x -j 1; %d processes %.2f x; -j %d / %d processes: %.3f\n",
      n, t / s, n, a / s, n, n, t / a }'
done
