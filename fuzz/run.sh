#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or the ones named) for
# SECONDS each, all at once, from the seeds of quib_fuzz_seeds and the corpus
# that earlier runs kept in build/fuzz/corpus/. Fails when a target found a
# crash, a leak, a hang (a run over a second) or ran out of memory; what it
# found is in build/fuzz/artifacts/<target>/.
#   bash fuzz/run.sh [SECONDS] [TARGET...]     (default 60 s, every target)
# QUIB_FUZZ_WORKERS=N runs N processes per target, sharing its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_info fuzz_load fuzz_api_decode fuzz_round_trip)
fi
workers="${QUIB_FUZZ_WORKERS:-1}"

source scripts/data-dirs.sh
quib_need_data vectors
quib_need_data corpus
bash scripts/build.sh fuzz >/dev/null
out=build/fuzz
"$out/fuzz/quib_fuzz_seeds" "$QUIB_VECTORS_DIR" "$QUIB_CORPUS_DIR" "$out/seeds" >/dev/null

pids=()
for t in "${targets[@]}"; do
  rm -rf "$out/artifacts/$t" "$out/logs/$t"
  mkdir -p "$out/corpus/$t" "$out/seeds/$t" "$out/artifacts/$t" "$out/logs/$t"
  dict=()
  if [ "$t" != fuzz_round_trip ]; then dict=(-dict=fuzz/quib.dict); fi
  for w in $(seq 1 "$workers"); do
    "$out/fuzz/$t" -max_total_time="$seconds" -timeout=1 -max_len=16384 -rss_limit_mb=2048 \
      "${dict[@]}" -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" \
      "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t/worker-$w.log" 2>&1 &
    pids+=($!)
  done
done
for p in "${pids[@]}"; do wait "$p" || true; done

failed=0
printf '%-18s %12s %10s %8s %s\n' target executions exec/s corpus found
for t in "${targets[@]}"; do
  runs=$(cat "$out"/logs/"$t"/*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{s += $1} END {print s + 0}')
  found=$(find "$out/artifacts/$t" -type f | wc -l)
  corpus=$(find "$out/corpus/$t" -type f | wc -l)
  printf '%-18s %12s %10s %8s %s\n' "$t" "$runs" "$((runs / seconds))" "$corpus" "$found"
  if [ "$found" -ne 0 ] || [ "$runs" -eq 0 ]; then
    failed=1
    find "$out/artifacts/$t" -type f
    grep -h -m1 -B2 -A12 -E '^==[0-9]+==ERROR|runtime error|ALARM|out-of-memory|^fltLoad|^fltInfo|^quib::|^round trip' \
      "$out"/logs/"$t"/*.log | head -40 || true
  fi
done
exit "$failed"
