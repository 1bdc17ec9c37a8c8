#!/bin/bash
# Each test binary given, run with QUIB_VECTORS_DIR and then QUIB_CORPUS_DIR
# naming a folder that is not there, must fail with the one message that
# names the variable and the path.
set -uo pipefail
missing=$(mktemp -u /tmp/quib-no-such-folder.XXXXXX)
bad=0
for variable in QUIB_VECTORS_DIR QUIB_CORPUS_DIR; do
  want="quib tests: $variable is $missing (from the environment), which is not a folder"
  for binary in "$@"; do
    out=$(env "$variable=$missing" "$binary" 2>&1)
    status=$?
    if ! grep -qF "$want" <<<"$out"; then
      # A binary that reads nothing from this folder runs as usual.
      if [ $status -eq 0 ]; then continue; fi
      echo "$(basename "$binary") with $variable=$missing: exit $status without the message"
      bad=$((bad + 1))
    elif [ $status -eq 0 ]; then
      echo "$(basename "$binary") with $variable=$missing: the message, but exit 0"
      bad=$((bad + 1))
    else
      echo "$(basename "$binary") with $variable=$missing: exit $status, $want"
    fi
  done
done
exit $((bad != 0))
