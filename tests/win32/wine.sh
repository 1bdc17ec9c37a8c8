#!/bin/sh
# Runs the Win32 test programs under wine: headless, quiet, in a 32-bit prefix
# of their own under a mktemp directory, leaving no process behind.
#
#   wine.sh setup STATE            create a prefix and start a wineserver that
#                                  stays up for the tests; STATE records where
#   wine.sh run STATE EXE [ARG...] run EXE in the prefix that STATE names; with
#                                  no STATE file, in a prefix made for this run
#                                  alone and removed afterwards (slower: ~4 s)
#   wine.sh cleanup STATE          stop the wineserver (and with it every wine
#                                  process of the prefix), remove the prefix
#
# CTest runs setup and cleanup as the fixture of every wine test. The exit
# status of run is EXE's (as wine passes it on: its low byte); 124 on a timeout.
set -u

quib_wine_env() {
  WINEPREFIX="$1/prefix"
  WINEARCH=win32
  WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
  unset DISPLAY WAYLAND_DISPLAY
}

# The directory that a STATE file names, when it still exists.
quib_wine_dir() {
  [ -f "$1" ] || return 1
  dir=$(cat "$1")
  [ -n "$dir" ] && [ -d "$dir/prefix" ] || return 1
  printf '%s\n' "$dir"
}

quib_wine_stop() {
  # -k ends the server and every process of this prefix; -w returns once it is gone.
  (quib_wine_env "$1" && wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1) || true
  rm -rf "$1"
}

quib_wine_start() {
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quib-wine.XXXXXX") || return 1
  quib_wine_env "$dir"
  # The server first, persistent (for at most 120 s of idleness, should the
  # cleanup never come), then the prefix; every run after that takes ~0.1 s.
  if ! mkdir "$WINEPREFIX" || ! wineserver -p120 >/dev/null 2>&1 ||
    ! wineboot -i >/dev/null 2>&1; then
    echo "wine.sh: cannot create a wine prefix in $dir" >&2
    quib_wine_stop "$dir"
    return 1
  fi
  printf '%s\n' "$dir"
}

command=${1:-}
state=${2:-}
[ -n "$command" ] && [ -n "$state" ] || {
  echo "usage: wine.sh setup|run|cleanup STATE [EXE ARG...]" >&2
  exit 2
}
shift 2

case "$command" in
  setup)
    if old=$(quib_wine_dir "$state"); then quib_wine_stop "$old"; fi
    mkdir -p "$(dirname "$state")"
    dir=$(quib_wine_start) || exit 1
    printf '%s\n' "$dir" >"$state"
    ;;
  run)
    [ $# -ge 1 ] || { echo "wine.sh run: no program" >&2; exit 2; }
    if dir=$(quib_wine_dir "$state"); then
      quib_wine_env "$dir"
      exec timeout 300 wine "$@"
    fi
    dir=$(quib_wine_start) || exit 1
    quib_wine_env "$dir"
    timeout 300 wine "$@"
    status=$?
    quib_wine_stop "$dir"
    exit $status
    ;;
  cleanup)
    if dir=$(quib_wine_dir "$state"); then quib_wine_stop "$dir"; fi
    rm -f "$state"
    ;;
  *)
    echo "wine.sh: unknown command $command" >&2
    exit 2
    ;;
esac
