# shellcheck shell=bash
# The data folders, one knob for every script, sourced from the repository's
# top: QUIB_VECTORS_DIR (the conformance vectors) and QUIB_CORPUS_DIR (the
# corpus of real pages, binary PBM), by default ../shared/vectors and
# ../shared/corpus beside the checkout, as the root CMakeLists.txt's cache
# defaults. Both are exported as absolute paths, so that builds, tests and
# the subshells of a script see the same folders wherever they run.
QUIB_VECTORS_DIR="$(realpath -m "${QUIB_VECTORS_DIR:-../shared/vectors}")"
QUIB_CORPUS_DIR="$(realpath -m "${QUIB_CORPUS_DIR:-../shared/corpus}")"
export QUIB_VECTORS_DIR QUIB_CORPUS_DIR

# quib_need_data vectors|corpus: ends the script, naming the folder and the
# variable that sets it, when the folder is missing.
quib_need_data() {
  local dir variable
  case "$1" in
    vectors) dir="$QUIB_VECTORS_DIR" variable=QUIB_VECTORS_DIR ;;
    corpus) dir="$QUIB_CORPUS_DIR" variable=QUIB_CORPUS_DIR ;;
    *) echo "quib_need_data: unknown folder '$1' (vectors or corpus)" >&2; exit 2 ;;
  esac
  if [ ! -d "$dir" ]; then
    echo "$(basename "$0"): no $1 folder at $dir (set $variable)" >&2
    exit 2
  fi
}
