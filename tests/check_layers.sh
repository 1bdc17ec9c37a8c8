#!/usr/bin/env bash
# The include graph against the layers: each folder of lib/ may include only
# the folders below it (docs/architecture.md). lib/os serves lib/host alone;
# lib/host and lib/api are siblings and neither includes the other; the
# tools stand on the public headers, with the host harness on host/; the CLI
# on the public headers alone, its folders in layers of their own: files (inputs,
# outputs, failures) under raster (the image formats) under documents (PDF and
# OCR) under commands; the gdk-pixbuf loader (pixbuf/) and the Python binding
# (python/src) on the public C header alone. Tests, fuzz targets and the
# benchmark reach into every layer and are not checked, nor are the npm
# packages of node_modules/. Prints every include that breaks the table.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
  [lib/core]="core"
  [lib/format]="format"
  [lib/entropy]="entropy format core"
  [lib/decode]="decode entropy format core"
  [lib/encode]="encode decode entropy format core"
  [lib/os]="os core"
  [lib/host]="host os decode entropy format core"
  [lib/api]="api quib decode encode entropy format core"
  [include/quib]="quib"
  [tools/quib/files]="files quib"
  [tools/quib/raster]="raster files quib"
  [tools/quib/documents]="documents raster files quib"
  [tools/quib/commands]="commands documents raster files quib"
  [tools/quib-host]="host/host_records.hpp host/entry_points.hpp os/words.hpp"
  [pixbuf]="quib"
  [python/src]="quib/quib.h"
)

bad=0
checked=0
# Every folder with sources has its place in the table, or is one of those
# that are not checked.
while IFS= read -r -d '' file; do
  path=${file#./}
  placed=0
  for folder in "${!allowed[@]}" tests fuzz bench; do
    case "$path" in "$folder"/*) placed=1; break ;; esac
  done
  if [ $placed -eq 0 ]; then
    echo "$path: in no layer of the table"
    bad=$((bad + 1))
  fi
done < <(find . -path './build*' -prune -o -path ./.git -prune -o -path ./node_modules -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0)
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || { echo "check_layers: no folder $folder" >&2; exit 2; }
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      # Quoted includes, and the library's own public headers in angle brackets.
      target=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p; s/^[[:space:]]*#[[:space:]]*include[[:space:]]*<(quib\/[^>]+)>.*/\1/p' <<<"$line")
      case "$target" in
        */*) ;;
        *) continue ;;  # the folder's own header, or a system header
      esac
      checked=$((checked + 1))
      ok=0
      for a in ${allowed[$folder]}; do
        if [ "$target" = "$a" ] || [ "${target%%/*}" = "$a" ]; then ok=1; break; fi
      done
      if [ $ok -eq 0 ]; then
        echo "$file: includes $target, which $folder may not"
        bad=$((bad + 1))
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$folder" -maxdepth 2 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0)
done
echo "check_layers: $checked includes across folders checked, $bad against the table"
[ $bad -eq 0 ]
