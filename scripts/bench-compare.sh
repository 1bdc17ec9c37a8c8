#!/usr/bin/env bash
# Old against new in one run: builds quib-bench from a reference commit
# (default 0912a86, before the second round of speed work) and from the working
# tree, then runs the two benchmarks in turn, RUNS times each, alternating, so
# that both see the same machine at the same time. Prints per page the quib/G4
# decode and encode ratios of both builds (each build's ratio is against the G4
# timed in its own runs; the median over its runs) and the new build's time as
# a share of the old's.
#
#   scripts/bench-compare.sh [--ref COMMIT] [--runs N] [quib-bench options...]
#
# Pin it to one core for quiet figures: taskset -c 14 scripts/bench-compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh all
source scripts/bench-reference.sh

ref=0912a86
runs=3
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done

source scripts/data-dirs.sh
quib_need_data corpus
corpus="$QUIB_CORPUS_DIR"
work="$(mktemp -d "${TMPDIR:-/tmp}/quib-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT

configure() {  # configure SOURCE BUILD
  quib_quietly "$work/build.log" cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUIB_BUILD_TESTS=OFF -DQUIB_BUILD_BENCH=ON -DQUIB_CORPUS_DIR="$corpus"
  quib_quietly "$work/build.log" cmake --build "$2" -j "$(nproc)" --target quib-bench
}
quib_reference_source "$ref"
echo "building $refcommit and the working tree" >&2
configure "$refsrc" build/bench-ref
configure . build/bench

bench() {  # bench BUILD JSON: the table as JSON into JSON, the progress to standard error
  "$1/bench/quib-bench" --corpus "$corpus" --formats quib,G4 --json "${args[@]}" >"$2"
}
for i in $(seq "$runs"); do
  echo "run $i of $runs" >&2
  quib_quietly "$work/bench.log" bench build/bench-ref "$work/old-$i.json"
  quib_quietly "$work/bench.log" bench build/bench "$work/new-$i.json"
done

/usr/bin/python3 - "$work" "$runs" "$refcommit" "$(git rev-parse --short HEAD)" <<'EOF'
import json, statistics, sys
work, runs, old_name, new_name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def load(build):
    return [json.load(open(f"{work}/{build}-{i}.json")) for i in range(1, runs + 1)]
old, new = load("old"), load("new")
def median(v):
    v = [x for x in v if x is not None]
    return statistics.median(v) if v else float("nan")
def per_page(results, key, codec=None):
    table = {}
    for r in results:
        for p in r["pages"]:
            table.setdefault(p["page"], []).append(p[key] if codec is None else p[key][codec])
    return {k: median(v) for k, v in table.items()}
cols = {}
for build, results in (("old", old), ("new", new)):
    cols[build + "dec"] = per_page(results, "decodeQuibVsG4")
    cols[build + "enc"] = per_page(results, "encodeQuibVsG4")
    cols[build + "decms"] = per_page(results, "decodeMs", "quib")
    cols[build + "encms"] = per_page(results, "encodeMs", "quib")
pages = sorted(cols["olddec"])
print(f"machine: {new[0]['machine']}")
print(f"old: {old_name}, new: {new_name} (working tree); {runs} alternating runs of each, "
      f"{new[0]['rounds']} rounds a run, {new[0]['clock']} time")
print()
print(f"{'page':28} | {'decode q/G4':>13} {'new/old':>7} | {'encode q/G4':>13} {'new/old':>7}")
print(f"{'':28} | {'old':>6} {'new':>6} {'time':>7} | {'old':>6} {'new':>6} {'time':>7}")
rows = []
for p in pages:
    r = (cols["olddec"][p], cols["newdec"][p], cols["newdecms"][p] / cols["olddecms"][p],
         cols["oldenc"][p], cols["newenc"][p], cols["newencms"][p] / cols["oldencms"][p])
    rows.append(r)
    print(f"{p:28} | {r[0]:6.2f} {r[1]:6.2f} {r[2]:7.3f} | {r[3]:6.2f} {r[4]:6.2f} {r[5]:7.3f}")
m = [median(c) for c in zip(*rows)]
print(f"{'median':28} | {m[0]:6.2f} {m[1]:6.2f} {m[2]:7.3f} | {m[3]:6.2f} {m[4]:6.2f} {m[5]:7.3f}")
EOF
