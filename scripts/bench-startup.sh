#!/usr/bin/env bash
# What quib costs before any work, against libtiff's tools: the time of
# `quib info` of a page (400 x 300), `quib decode` of a page of one row to
# standard output (start-up, with hyperfine's output discarded) and of the
# page to a file, and `quib --version`, beside `tiffinfo` and `tiffcp` of the
# page as a G4 TIFF, timed by hyperfine in short alternating bursts (10 runs
# of each command in turn, again and again), with the ratios to tiffinfo
# (goal for info and decode: at most 1.5) per round and their spread; and the
# shared libraries each loads (LD_DEBUG=libs). Not part of the tests.
#
# Usage: bench-startup.sh [QUIB...]   (default: build/bench's quib, built here;
#   more than one, as old and new, are timed in the same bursts)
#   QUIB_BENCH_ROUNDS  rounds (default 5) of QUIB_BENCH_BURSTS bursts (default 10)
#   QUIB_VECTORS_DIR   the vectors the pages come from (scripts/data-dirs.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh all
source scripts/data-dirs.sh
quib_need_data vectors

rounds="${QUIB_BENCH_ROUNDS:-5}"
bursts="${QUIB_BENCH_BURSTS:-10}"
quibs=("$@")
if [ ${#quibs[@]} -eq 0 ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIB_BUILD_TESTS=OFF \
    -DQUIB_BUILD_BENCH=ON >/dev/null
  cmake --build build/bench -j 6 --target quib-cli >/dev/null
  quibs=(build/bench/tools/quib)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quib-bench-startup.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$QUIB_VECTORS_DIR/img-text-page.quib" "$work/page.quib"
cp "$QUIB_VECTORS_DIR/height-1.quib" "$work/row.quib"
"${quibs[0]}" decode "$work/page.quib" "$work/page.tif"

commands=("tiffinfo $work/page.tif" "tiffcp $work/page.tif $work/copy.tif")
for q in "${quibs[@]}"; do
  q="$(realpath "$q")"
  commands+=("$q info $work/page.quib" "$q decode $work/row.quib -"
    "$q decode $work/page.quib $work/out.pbm" "$q --version")
done

echo "start-up on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start:" \
  "median ms of each round's $((bursts * 10)) runs, and its ratio to tiffinfo's"
for ((round = 1; round <= rounds; ++round)); do
  for ((burst = 1; burst <= bursts; ++burst)); do
    # The outputs go before each run: quib replaces no file without --force.
    if ! hyperfine -N -w 2 -r 10 --prepare "rm -f $work/out.pbm $work/copy.tif" \
      --export-json "$work/$round.$burst.json" "${commands[@]}" >"$work/hyperfine.log" 2>&1; then
      echo "bench-startup.sh: hyperfine failed:" >&2
      cat "$work/hyperfine.log" >&2
      exit 1
    fi
  done
done
/usr/bin/python3 - "$work" "$rounds" "$bursts" <<'END'
import json, statistics, sys
work, rounds, bursts = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names, table = [], {}
for r in range(1, rounds + 1):
    times = {}
    for b in range(1, bursts + 1):
        with open(f"{work}/{r}.{b}.json") as f:
            for res in json.load(f)["results"]:
                name = res["command"].replace(work + "/", "")
                if name not in names:
                    names.append(name)
                times.setdefault(name, []).extend(res["times"])
    base = statistics.median(times[names[0]])
    for name in names:
        ms = statistics.median(times[name])
        table.setdefault(name, []).append((ms * 1000, ms / base))
for name in names:
    ratios = sorted(x for _, x in table[name])
    ms = statistics.median(m for m, _ in table[name])
    print(f"  {name}\n    {ms:6.2f} ms, {statistics.median(ratios):5.2f} x tiffinfo"
          f" ({ratios[0]:.2f} to {ratios[-1]:.2f} over the rounds)")
END

echo ""
echo "shared libraries loaded (LD_DEBUG=libs, the dynamic linker's count):"
count() { LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true; }
echo "  $(count tiffinfo "$work/page.tif")  tiffinfo page.tif"
for q in "${quibs[@]}"; do
  echo "  $(count "$q" info "$work/page.quib")  $q info page.quib"
  echo "  $(count "$q" decode "$work/row.quib" -)  $q decode row.quib -"
  echo "  $(count "$q" --version)  $q --version"
done
