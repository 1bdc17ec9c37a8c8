#!/usr/bin/env bash
# Pages per second of `python3 -m quib convert` on 1, 2 and 4 local Dask
# workers beside `quib convert -j` on the same files: the corpus
# QUIB_BENCH_COPIES times (default 5: 100 pages), PBM to QUIB and QUIB to PBM,
# best of 3 (wall clock of the conversion, from the summary line; the
# cluster's start is given apart).
# Needs the venv of scripts/test-python.sh. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus="${QUIB_CORPUS_DIR:-../shared/corpus}"
if [ -f build/release/CMakeCache.txt ]; then build=build/release; else build=build/tools; fi
quib="$build/tools/quib"
python=build/python-venv/bin/python
for program in "$quib" "$python"; do
  [ -x "$program" ] || { echo "bench-python.sh: no $program; run scripts/test-python.sh first" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/pbm"
for k in $(seq "${QUIB_BENCH_COPIES:-5}"); do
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
best() {  # best of 3 runs of "$@" into a fresh folder; prints pages/s
  local best=0 s rate
  for _ in 1 2 3; do
    rm -rf "$work/out"
    timed "$@" --out "$work/out"
    s=$(seconds)
    rate=$(awk -v p="$pages" -v s="$s" 'BEGIN { printf "%.1f", p / s }')
    best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a ? b : a) }')
  done
  printf "%9s" "$best"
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

echo "$pages pages (the corpus ${QUIB_BENCH_COPIES:-5} times), pages per second, best of 3 (cores: $(nproc))"
printf "%-26s %9s %9s %13s\n" "" "PBM->quib" "quib->PBM" "cluster start"
for n in 1 2 4; do
  printf "%-26s" "dask, $n local workers"
  best "$python" -m quib convert --to quib --local-cluster "$n" "$work/pbm"
  best "$python" -m quib convert --to pbm --local-cluster "$n" "$work/quib"
  printf "%12ss\n" "$(start "$n")"
done
for n in 1 2 4; do
  printf "%-26s" "quib convert -j $n"
  best "$quib" convert --to quib -j "$n" "$work/pbm"
  best "$quib" convert --to pbm -j "$n" "$work/quib"
  echo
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
