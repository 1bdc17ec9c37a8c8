#!/usr/bin/env bash
# Pages per second of `python3 -m quib convert` on N local Dask workers beside
# `quib convert -j N` on the same files (N = 1, 2, 4 and QUIB_BENCH_WORKERS,
# default 8), both syncing every output: the corpus QUIB_BENCH_COPIES times
# (default 25: 500 pages), PBM to QUIB and QUIB to PBM, the two alternated,
# best of QUIB_BENCH_RUNS (default 3; wall clock of the conversion, from the
# summary line; the cluster's start is given apart), with the ratio dask /
# quib. Then what syncing costs the converter (--no-sync beside the default)
# with outputs in $TMPDIR (default /tmp) and on a tmpfs (/dev/shm), with 1 and
# N workers. Needs the venv of scripts/test-python.sh. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus="${QUIB_CORPUS_DIR:-../shared/corpus}"
copies="${QUIB_BENCH_COPIES:-25}"
wide="${QUIB_BENCH_WORKERS:-8}"
runs="${QUIB_BENCH_RUNS:-3}"
if [ -f build/release/CMakeCache.txt ]; then build=build/release; else build=build/tools; fi
quib="$build/tools/quib"
python=build/python-venv/bin/python
for program in "$quib" "$python"; do
  [ -x "$program" ] || { echo "bench-python.sh: no $program; run scripts/test-python.sh first" >&2; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-python.XXXXXX")"
shm=""
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then shm="$(mktemp -d /dev/shm/bench-python.XXXXXX)"; fi
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
mkdir "$work/pbm"
for k in $(seq "$copies"); do
  for f in "$corpus"/*.pbm; do ln -s "$(realpath "$f")" "$work/pbm/r$k-$(basename "$f")"; done
done

# Runs a conversion with its summary line in $work/run.log; a failure ends the
# benchmark with the conversion's own words.
timed() {
  "$@" >/dev/null 2>"$work/run.log" ||
    { cat "$work/run.log" >&2; echo "bench-python.sh: failed: $*" >&2; exit 1; }
}
timed "$quib" convert --to quib --out "$work/quib" "$work/pbm"
pages=$(ls "$work/pbm" | wc -l)

# Seconds of the conversion itself, from the summary line: "... in S s (...".
seconds() { sed -n 's/^quib convert: .* in \([0-9.]*\) s (.*/\1/p' "$work/run.log"; }
rate() {  # pages/s of "$@" into a fresh folder $out
  rm -rf "$out"
  timed "$@" --out "$out"
  awk -v p="$pages" -v s="$(seconds)" 'BEGIN { printf "%.1f", p / s }'
}
# Best of $runs of two commands, alternated, separated by "--": prints
# "rate-a rate-b ratio".
versus() {
  local a=() b=() ra rb best_a=0 best_b=0
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for _ in $(seq "$runs"); do
    ra=$(rate "${a[@]}")
    rb=$(rate "${b[@]}")
    best_a=$(awk -v x="$best_a" -v y="$ra" 'BEGIN { print (y > x ? y : x) }')
    best_b=$(awk -v x="$best_b" -v y="$rb" 'BEGIN { print (y > x ? y : x) }')
  done
  awk -v a="$best_a" -v b="$best_b" 'BEGIN { printf "%9.1f %9.1f %6.2f", a, b, a / b }'
}
# Seconds to start a local cluster of N workers (a script file: the workers,
# spawned, import the main module).
cat > "$work/start.py" <<'PY'
import logging, sys, time
from distributed import Client, LocalCluster
if __name__ == "__main__":
    t = time.monotonic()
    with LocalCluster(n_workers=int(sys.argv[1]), threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=logging.ERROR) as c, Client(c):
        print(f"{time.monotonic() - t:.2f}")
PY
start() { "$python" "$work/start.py" "$1" 2>/dev/null; }

out="$work/out"
echo "$pages pages (the corpus $copies times), pages per second, best of $runs, each output synced"
echo "(cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg))"
printf "%-22s %9s %9s %6s %9s %9s %6s %13s\n" "workers / jobs" "dask" "quib" "ratio" \
  "dask" "quib" "ratio" "cluster start"
printf "%-22s %26s %26s\n" "" "PBM->QUIB" "QUIB->PBM"
for n in 1 2 4 "$wide"; do
  printf "%-22s" "$n"
  printf " %s" "$(versus "$python" -m quib convert --to quib --local-cluster "$n" "$work/pbm" -- \
    "$quib" convert --to quib -j "$n" "$work/pbm")"
  printf " %s" "$(versus "$python" -m quib convert --to pbm --local-cluster "$n" "$work/quib" -- \
    "$quib" convert --to pbm -j "$n" "$work/quib")"
  printf "%13ss\n" "$(start "$n")"
done

echo
echo "What syncing costs the converter, PBM->QUIB: pages per second synced, --no-sync, ratio"
for place in "$work" $shm; do
  out="$place/sync-out"
  fs=$(df --output=fstype "$place" | tail -1)
  for n in 1 "$wide"; do
    printf "%-22s %s\n" "$fs, $n $([ "$n" = 1 ] && echo worker || echo workers)" "$(versus \
      "$python" -m quib convert --to quib --local-cluster "$n" "$work/pbm" -- \
      "$python" -m quib convert --to quib --no-sync --local-cluster "$n" "$work/pbm")"
  done
  rm -rf "$out"
done

# Peak memory of one conversion of a 4 KB QUIB file that decodes to 65535 x
# 65535 white pixels (512 MB as PBM), beside the CLI's: both stream rows.
"$python" - "$work/big/page.quib" <<'PY'
import os, sys, numpy as np
from quib import _quib
os.makedirs(os.path.dirname(sys.argv[1]))
side, stride = 65535, 8192
block = np.full((1024, stride), 0xFF, np.uint8)
encoder = _quib.Encoder(side, side, False, 2, 0, False, None)
for y in range(0, side, 1024):
    encoder.rows(block[:min(1024, side - y)])
open(sys.argv[1], "wb").write(encoder.finish())
PY
peak() {  # the largest peak RSS of "$@" and its processes, in MB
  rm -rf "$work/big-out"
  /usr/bin/time -f "%M" -o "$work/rss" "$@" --out "$work/big-out" "$work/big" >/dev/null 2>&1 ||
    { echo "bench-python.sh: failed: $*" >&2; exit 1; }
  awk '{ printf "%.0f", $1 / 1024 }' "$work/rss"
}
echo
echo "peak RSS, 65535 x 65535 QUIB to PBM: dask 1 worker $(peak "$python" -m quib convert --to pbm \
  --local-cluster 1) MB, quib convert -j 1 $(peak "$quib" convert --to pbm -j 1) MB"
