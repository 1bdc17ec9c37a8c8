#!/usr/bin/env bash
# The libraries for programs show them the C API alone: every global symbol
# that libquib.a defines and every symbol that libquib.so exports is quib_*
# (the shared library also names its version node, QUIB_1.0). The C++ API is
# inline in its header and has no symbol of its own.
#
#   tests/check_exports.sh LIBQUIB.a LIBQUIB.so
set -euo pipefail
static="$1"
shared="$2"
status=0
check() {
  local what="$1" names="$2"
  local others
  others=$(printf '%s\n' "$names" | grep -v -e '^quib_' -e '^QUIB_1\.0$' -e '^$' || true)
  if [ -n "$others" ]; then
    echo "$what defines $(printf '%s\n' "$others" | wc -l) global names besides quib_*:" >&2
    printf '%s\n' "$others" | c++filt | head -40 >&2
    status=1
  fi
  if ! printf '%s\n' "$names" | grep -q '^quib_decoder_row$'; then
    echo "$what does not define quib_decoder_row: not the library" >&2
    status=1
  fi
}
check "$static" "$(nm -g --defined-only "$static" | awk 'NF == 3 { print $3 }')"
check "$shared" "$(nm -D --defined-only "$shared" | awk 'NF == 3 { sub(/@.*/, "", $3); print $3 }')"
exit $status
