#!/usr/bin/env bash
# Draws docs/layers.png, the picture of docs/architecture.md, from the layer
# table of tests/check_layers.sh, so that the picture shows what the test
# holds the includes to. An arrow goes from a folder to each folder it may
# include, less those it reaches through another (Graphviz's tred); an arrow
# allowed for named headers only is dashed and names them. With --dot, prints
# the graph instead of drawing it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh docs

declare -A allowed=()
eval "$(sed -n '/^declare -A allowed=(/,/^)/p' tests/check_layers.sh)"
[ ${#allowed[@]} -gt 0 ] || { echo "make-layers-png.sh: no layer table in tests/check_layers.sh" >&2; exit 1; }

# folder FROM TOKEN: the folder a token of FROM's row names: quib is
# include/quib, a sibling of FROM in the table is that sibling (the folders of
# tools/quib), the rest are folders of lib/; any header after it is dropped.
folder() {
  local sibling="${1%/*}/${2%%/*}"
  case "$2" in
    quib | quib/*) echo include/quib ;;
    *) if [ -n "${allowed[$sibling]+set}" ]; then echo "$sibling"; else echo "lib/${2%%/*}"; fi ;;
  esac
}

graph() {
  echo 'digraph layers {'
  echo '  graph [rankdir=TB, nodesep=0.35, ranksep=0.45, fontname="DejaVu Sans", fontsize=12];'
  echo '  node [shape=box, style="rounded,filled", fillcolor="#f2f2f2", fontname="DejaVu Sans Mono", fontsize=12];'
  echo '  edge [color="#555555", arrowsize=0.7, fontname="DejaVu Sans Mono", fontsize=9];'
  echo '  subgraph cluster_lib { label="lib/"; style=rounded; color="#888888";'
  local from token to
  for from in $(printf '%s\n' "${!allowed[@]}" | sort); do
    case "$from" in lib/*) echo "    \"$from\" [fillcolor=\"#dde8f5\"];" ;; esac
  done
  echo '  }'
  for from in $(printf '%s\n' "${!allowed[@]}" | sort); do
    case "$from" in lib/* | include/*) ;; *) echo "  \"$from\" [fillcolor=\"#e9f3e1\"];" ;; esac
  done
  for from in $(printf '%s\n' "${!allowed[@]}" | sort); do
    for token in ${allowed[$from]}; do
      to="$(folder "$from" "$token")"
      [ "$to" != "$from" ] || continue
      case "$token" in */*.h | */*.hpp) ;; *) echo "  \"$from\" -> \"$to\";" ;; esac
    done
  done
  echo '}'
}

# The arrows allowed for named headers only, one a pair of folders, kept out
# of tred's reduction: they show a door, not a layer below.
headers() {
  declare -A names=()
  local from token pair
  for from in "${!allowed[@]}"; do
    for token in ${allowed[$from]}; do
      case "$token" in */*.h | */*.hpp) names["$from|$(folder "$from" "$token")"]+="${token#*/}\\n" ;; esac
    done
  done
  for pair in $(printf '%s\n' "${!names[@]}" | sort); do
    echo "  \"${pair%|*}\" -> \"${pair#*|}\" [style=dashed, label=\"${names[$pair]%\\n}\"];"
  done
}

# graph, reduced, with the dashed arrows before its closing brace.
layers() {
  graph | tred | sed '$d'
  headers
  echo '}'
}

if [ "${1:-}" = --dot ]; then
  layers
else
  layers | dot -Tpng -Gdpi=96 -o docs/layers.png
  echo "docs/layers.png"
fi
