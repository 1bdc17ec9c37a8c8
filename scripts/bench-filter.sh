#!/usr/bin/env bash
# The filter's decode time as a host sees it, old against new, Linux against
# the 32-bit Windows DLL: `quib-host time` (fltLoad from memory, wall clock)
# over the corpus pages, with the 64-bit Linux library and, under wine, the
# Win32 DLL (cdecl), each of the reference commit (default 0912a86) and of the
# working tree. The four are run in turn for every page, so that they share
# the machine's state. Prints the least milliseconds of each over the rounds
# (wall clock, which other work on the core only ever adds to) and the ratios,
# with their medians over the pages.
#
#   scripts/bench-filter.sh [--ref COMMIT] [--rounds N] [--only NAME]...
#
# Pin it to one core for quiet figures: taskset -c 14 scripts/bench-filter.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh all
source scripts/bench-reference.sh

ref=0912a86
rounds=50
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench-filter.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

source scripts/data-dirs.sh
quib_need_data corpus
corpus="$QUIB_CORPUS_DIR"
work="$(mktemp -d "${TMPDIR:-/tmp}/quib-filter.XXXXXX")"
state="$work/wine-state"
cleanup() {
  sh tests/win32/wine.sh cleanup "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

quib_reference_source "$ref"
echo "building $refcommit and the working tree, Linux and Win32" >&2
linux() {  # linux SOURCE BUILD TARGETS...
  local src=$1 build=$2
  shift 2
  quib_quietly "$work/build.log" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUIB_BUILD_TESTS=OFF -DQUIB_BUILD_BENCH=OFF
  quib_quietly "$work/build.log" cmake --build "$build" -j "$(nproc)" --target "$@"
}
win32() {  # win32 SOURCE: the preset's build, SOURCE/build/win32
  (
    cd "$1"
    quib_quietly "$work/build.log" cmake --preset win32
    quib_quietly "$work/build.log" cmake --build build/win32 -j "$(nproc)"
  )
}
linux "$refsrc" build/filter-ref quibflt
linux . build/filter quibflt quib-host quib-cli
win32 "$refsrc"
win32 .

sh tests/win32/wine.sh setup "$state" >/dev/null
host=build/filter/tools/quib-host
winhost=build/win32/bin/quib-host.exe
winpath() { echo "Z:$(realpath "$1")" | tr / '\\'; }

pages=()
for f in "$corpus"/*.pbm; do
  name=$(basename "$f" .pbm)
  wanted=${#only[@]}
  for s in "${only[@]}"; do [[ "$name" == *"$s"* ]] && wanted=0; done
  [ "$wanted" -eq 0 ] || continue
  build/filter/tools/quib encode "$f" "$work/$name.quib" >/dev/null
  pages+=("$name")
done

least() { sed -n 's/.*"minMs": \([0-9.]*\).*/\1/p'; }
printf '%-28s | %9s %9s | %9s %9s | %8s %8s\n' page "Linux old" "Linux new" "Win32 old" \
  "Win32 new" "W/L old" "W/L new"
for name in "${pages[@]}"; do
  file="$work/$name.quib"
  lo=$("$host" time "$file" --rounds "$rounds" --library build/filter-ref/libquibflt.so | least)
  ln=$("$host" time "$file" --rounds "$rounds" --library build/filter/libquibflt.so | least)
  wo=$(sh tests/win32/wine.sh run "$state" "$winhost" time "$(winpath "$file")" --rounds "$rounds" \
    --library "$(winpath "$refsrc/build/win32/bin/quibflt.dll")" | tr -d '\r' | least)
  wn=$(sh tests/win32/wine.sh run "$state" "$winhost" time "$(winpath "$file")" --rounds "$rounds" \
    --library "$(winpath build/win32/bin/quibflt.dll)" | tr -d '\r' | least)
  echo "$name $lo $ln $wo $wn"
done | tee "$work/table" | awk '{ printf "%-28s | %9.3f %9.3f | %9.3f %9.3f | %8.2f %8.2f\n",
  $1, $2, $3, $4, $5, $4 / $2, $5 / $3 }'
/usr/bin/python3 - "$work/table" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
ratios = [(float(r[3]) / float(r[1]), float(r[4]) / float(r[2]), float(r[2]) / float(r[1]),
           float(r[4]) / float(r[3])) for r in rows]
m = [statistics.median(c) for c in zip(*ratios)]
print(f"median Win32/Linux: old {m[0]:.2f}, new {m[1]:.2f}; "
      f"new/old time: Linux {m[2]:.3f}, Win32 {m[3]:.3f}")
EOF
