#!/usr/bin/env bash
# quib.hpp as a C++17 program meets it: it compiles alone under strict
# warnings, and a result that is thrown away (an Error, an Outcome) is a
# compile error with -Werror, while one cast to void is not.
#
#   tests/check_cxx_header.sh CXX INCLUDE_DIR
set -euo pipefail
cxx="$1"
include="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror -I "$include")
compile() { "$cxx" "${flags[@]}" -x c++ - <<<"$1" 2>"$work/err"; }
compile '#include <quib/quib.hpp>
int main() { return 0; }' || { echo "quib.hpp does not compile as C++17:" >&2; cat "$work/err" >&2; exit 1; }
status=0
for call in 'quib::probeFile("x.quib", info)' 'quib::probeFile("x.quib")' \
  'quib::decode(bytes)' 'quib::Decoder::fromMemory(bytes).next()'; do
  program="#include <quib/quib.hpp>
int main() { std::vector<std::uint8_t> bytes; quib::ImageInfo info; (void)bytes; (void)info;"
  if ! compile "$program (void)$call; return 0; }"; then
    echo "$call, cast to void, does not compile:" >&2; cat "$work/err" >&2; status=1
  fi
  if compile "$program $call; return 0; }" || ! grep -q 'nodiscard\|unused-result\|warn_unused_result' "$work/err"; then
    echo "$call thrown away compiles: its result is not [[nodiscard]]" >&2; status=1
  fi
done
exit $status
