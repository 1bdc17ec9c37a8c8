# shellcheck shell=bash
# What the old-against-new benchmarks (bench-compare.sh, bench-filter.sh)
# share, sourced from the repository's top.

# quib_reference_source COMMIT: the commit's tree in build/bench-ref-src,
# taken with git archive (no worktree is touched) and kept while it is the
# same commit. Sets refsrc and refcommit (short). Another commit drops the
# reference's builds too: git archive dates every file at its commit, which
# may be older than the objects built from the last reference, so Ninja would
# keep them.
quib_reference_source() {
  refsrc=build/bench-ref-src
  refcommit="$(git rev-parse --short "$1")"
  if [ "$(cat "$refsrc/.commit" 2>/dev/null)" != "$refcommit" ]; then
    rm -rf "$refsrc" build/bench-ref build/filter-ref
    mkdir -p "$refsrc"
    git archive "$refcommit" | tar -x -C "$refsrc"
    echo "$refcommit" >"$refsrc/.commit"
  fi
}

# quib_quietly LOG COMMAND...: runs the command with its output in LOG, and
# shows the end of LOG when it fails (a build's compiler errors included).
quib_quietly() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "$(basename "$0"): failed: $*" >&2
    exit 1
  fi
}
