#!/usr/bin/env bash
# The include graph against the layers: each folder of lib/ may include only
# the folders below it (docs/architecture.md). lib/os serves lib/host alone;
# lib/host and lib/api are siblings and neither includes the other; the
# tools stand on the public headers, with the host harness on host/; the CLI
# on the public headers alone, its folders in layers of their own: files (inputs,
# outputs, failures) under raster (the image formats) under documents (PDF and
# OCR) under commands; the gdk-pixbuf loader (pixbuf/), the Qt plug-in (qt/),
# the GIMP plug-in (gimp/) and the Python binding (python/src) on the public C
# header alone. Tests, fuzz targets and the benchmark reach into every layer and
# are not checked, nor are the npm
# packages of node_modules/. Prints every include that breaks the table.
#
# With --targets FILE (the layers/targets.txt a configure step writes), checks
# the build against the same table instead: each folder of lib/ is one layer
# target, quib_<folder>, whose sources are exactly the folder's .cpp files
# (those of the other platform's posix/ or win32/ subfolder or _posix/_win32
# name aside, and those a library compiles itself, below) and which links exactly the layers of its
# row, and no other library but quib_warnings.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
targets=""
if [ "${2:-}" = --targets ]; then
  targets=${3:?check_layers: --targets needs the file a configure step writes}
fi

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
  [qt]="quib/quib.h"
  [python/src]="quib/quib.h"
  [gimp]="quib/quib.h"
)
# Sources of lib/ that a library compiles itself rather than its layer: the
# shared filter's load hooks, which no other library may run.
declare -A compiled_by=(
  [lib/host/library_hooks_posix.cpp]=quibflt
)
# The layers a platform's build leaves out (none: the Windows build is the
# filter and quib.dll), and the sources of one platform alone whose names do
# not say so.
declare -A not_built=()
declare -A posix_only=([lib/api/atomic_file.cpp]=1)

# words LIST: LIST's words, one a line, sorted.
words() { printf '%s\n' $1 | sed '/^$/d' | sort; }

# compare WANT GOT MISSING EXTRA: prints MISSING for each word of WANT that
# GOT lacks and EXTRA for each word of GOT that WANT lacks, the word in place
# of {}, and counts them in bad.
compare() {
  local s
  while IFS= read -r s; do
    echo "${3//\{\}/$s}"
    bad=$((bad + 1))
  done < <(comm -23 <(words "$1") <(words "$2"))
  while IFS= read -r s; do
    echo "${4//\{\}/$s}"
    bad=$((bad + 1))
  done < <(comm -13 <(words "$1") <(words "$2"))
}

# check_targets FILE: the build of FILE against the table.
check_targets() {
  local manifest=$1 kind name target base sources links s list
  local -A layer_sources=() layer_links=() target_sources=()
  [ -f "$manifest" ] || { echo "check_layers: no file $manifest" >&2; exit 2; }
  local platform other
  platform=$(awk -F'\t' '$1 == "platform" { print $2 }' "$manifest")
  case "$platform" in
    posix) other=win32 ;;
    win32) other=posix ;;
    *) echo "check_layers: $manifest names no platform" >&2; exit 2 ;;
  esac
  while IFS=$'\t' read -r kind name target base sources links; do
    [ "$kind" = layer ] || [ "$kind" = target ] || continue
    list=""
    for s in $sources; do
      case "$s" in /*) ;; *) s="$base/$s" ;; esac
      list+=" $(realpath -m --relative-to=. "$s")"
    done
    if [ "$kind" = layer ]; then
      [ "$target" = "quib_$name" ] || { echo "layer $name: target $target, not quib_$name"; bad=$((bad + 1)); }
      if [ -z "${allowed[lib/$name]+set}" ]; then
        echo "layer target $target: lib/$name is no layer of the table"
        bad=$((bad + 1))
      fi
      layer_sources[$name]=$list
      layer_links[$name]=$links
    else
      target_sources[$name]=$list
    fi
  done <"$manifest"

  local folder layer expected token want got
  for folder in "${!allowed[@]}"; do
    case "$folder" in lib/*) ;; *) continue ;; esac
    layer=${folder#lib/}
    case " ${not_built[$platform]:-} " in *" $layer "*) continue ;; esac
    if [ -z "${layer_sources[$layer]+set}" ]; then
      echo "$folder: no layer target quib_$layer in the build"
      bad=$((bad + 1))
      continue
    fi
    expected=""
    while IFS= read -r -d '' s; do
      s=${s#./}
      case "$s" in "$folder/$other"/* | *_"$other".cpp) continue ;; esac
      [ "$platform" = win32 ] && [ -n "${posix_only[$s]+set}" ] && continue
      if [ -n "${compiled_by[$s]+set}" ]; then
        case " ${target_sources[${compiled_by[$s]}]:-} " in
          *" $s "*) ;;
          *) echo "$s: not compiled by ${compiled_by[$s]}"; bad=$((bad + 1)) ;;
        esac
        continue
      fi
      expected+=" $s"
    done < <(find "./$folder" -type f \( -name '*.cpp' -o -name '*.c' \) -print0)
    compare "$expected" "${layer_sources[$layer]}" \
      "quib_$layer: does not compile {}, a source of $folder" \
      "quib_$layer: compiles {}, which is not a source of $folder"
    want=""
    for token in ${allowed[$folder]}; do
      [ "$token" != "$layer" ] && [ -n "${allowed[lib/$token]+set}" ] && want+=" quib_$token"
    done
    got=""
    for token in ${layer_links[$layer]}; do
      [ "$token" = quib_warnings ] || got+=" $token"
    done
    compare "$want" "$got" \
      "quib_$layer: does not link {}, which its row allows ($folder: ${allowed[$folder]})" \
      "quib_$layer: links {}, which its row does not allow ($folder: ${allowed[$folder]})"
    checked=$((checked + 1))
  done
  echo "check_layers: $checked layer targets of $manifest checked, $bad against the table"
  [ $bad -eq 0 ]
}

bad=0
checked=0
if [ -n "$targets" ]; then
  check_targets "$targets"
  exit
fi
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
