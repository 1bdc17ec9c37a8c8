#!/bin/sh
# Runs the Windows test programs under wine: headless, quiet, in a prefix of
# their own under a mktemp directory, leaving no process behind.
#
#   wine.sh setup STATE [ARCH]     create a prefix of ARCH (win32, the default,
#                                  or win64) and start a wineserver that stays
#                                  up for the tests; STATE records where
#   wine.sh run STATE EXE [ARG...] run EXE in the prefix that STATE names; with
#                                  no STATE file, in a prefix of $WINEARCH (else
#                                  win32) made for this run alone and removed
#                                  afterwards (slower: 4 s, 13 s for win64)
#   wine.sh cleanup STATE          stop the wineserver (and with it every wine
#                                  process of the prefix), remove the prefix
#
# CTest runs setup and cleanup as the fixture of every wine test. The exit
# status of run is EXE's (as wine passes it on: its low byte); 124 on a timeout.
set -u

# The loader of an architecture. Debian's wine starts the 32-bit loader
# whenever wine32 is installed, so a 64-bit prefix names wine64's own: on PATH
# (as wine installs it) or in Debian's folder.
quib_wine_loader() {
  case "$1" in
    win32) command -v wine ;;
    win64) command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } ;;
    *) return 1 ;;
  esac
}

# DIR ARCH: the environment of the prefix in DIR. WINEARCH is always set: a
# wine with wine64 installed would otherwise make a 64-bit prefix of a 32-bit
# one.
quib_wine_env() {
  WINEPREFIX="$1/prefix"
  WINEARCH=$2
  loader=$(quib_wine_loader "$2") || {
    echo "wine.sh: no wine loader for $2 (packages wine, wine32:i386, wine64)" >&2
    return 1
  }
  # The processes that wine starts itself in a 64-bit prefix take its loader
  # too (Debian's wine would start them with the 32-bit one).
  if [ "$2" = win64 ]; then
    WINELOADER=$loader
    export WINELOADER
  fi
  WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
  unset DISPLAY WAYLAND_DISPLAY
}

# The directory and the architecture that a STATE file names (one line each),
# when the directory still exists; a file of one line is a win32 prefix.
quib_wine_state() {
  [ -f "$1" ] || return 1
  dir=$(sed -n 1p "$1")
  arch=$(sed -n 2p "$1")
  [ -n "$arch" ] || arch=win32
  [ -n "$dir" ] && [ -d "$dir/prefix" ] || return 1
}

# DIR ARCH
quib_wine_stop() {
  # -k ends the server and every process of this prefix; -w returns once it is gone.
  (quib_wine_env "$1" "$2" && wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1) || true
  rm -rf "$1"
}

# ARCH: makes a prefix, sets dir to it.
quib_wine_start() {
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quib-wine.XXXXXX") || return 1
  quib_wine_env "$dir" "$1" || { rm -rf "$dir"; return 1; }
  # The server first, persistent (for at most 120 s of idleness, should the
  # cleanup never come), then the prefix; every run after that takes ~0.1 s.
  if ! mkdir "$WINEPREFIX" || ! wineserver -p120 >/dev/null 2>&1 ||
    ! "$loader" wineboot -i >/dev/null 2>&1; then
    echo "wine.sh: cannot create a $1 wine prefix in $dir" >&2
    quib_wine_stop "$dir" "$1"
    return 1
  fi
}

command=${1:-}
state=${2:-}
[ -n "$command" ] && [ -n "$state" ] || {
  echo "usage: wine.sh setup STATE [win32|win64] | run STATE EXE [ARG...] | cleanup STATE" >&2
  exit 2
}
shift 2

case "$command" in
  setup)
    if quib_wine_state "$state"; then quib_wine_stop "$dir" "$arch"; fi
    arch=${1:-win32}
    mkdir -p "$(dirname "$state")"
    quib_wine_start "$arch" || exit 1
    printf '%s\n%s\n' "$dir" "$arch" >"$state"
    ;;
  run)
    [ $# -ge 1 ] || { echo "wine.sh run: no program" >&2; exit 2; }
    if quib_wine_state "$state"; then
      quib_wine_env "$dir" "$arch" || exit 1
      exec timeout 300 "$loader" "$@"
    fi
    arch=${WINEARCH:-win32}
    quib_wine_start "$arch" || exit 1
    timeout 300 "$loader" "$@"
    status=$?
    quib_wine_stop "$dir" "$arch"
    exit $status
    ;;
  cleanup)
    if quib_wine_state "$state"; then quib_wine_stop "$dir" "$arch"; fi
    rm -f "$state"
    ;;
  *)
    echo "wine.sh: unknown command $command" >&2
    exit 2
    ;;
esac
