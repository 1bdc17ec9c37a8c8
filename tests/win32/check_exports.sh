#!/bin/sh
# The filter DLL's export and import tables, as objdump -p shows them:
#   a PE image of ARCH's machine (win32: pei-i386, PE32; win64: pei-x86-64,
#   PE32+), the DLL and every EXE given;
#   ordinal base 1, 101 slots in the export address table, three names;
#   DllMain at ordinal 1, fltInfo at 100, fltLoad at 101, nothing else filled;
#   imports from KERNEL32, GDI32 and msvcrt only (no libgcc, libstdc++ or
#   winpthread DLL). Every further EXE given may import only from those too.
#
#   check_exports.sh OBJDUMP ARCH DLL [EXE...]
#
# With --c-api HEADER, DLL is the C API's quib.dll instead: its names are
# exactly the functions that HEADER declares with QUIB_API, and it imports
# from KERNEL32 and msvcrt only; an EXE may import from it too.
#
#   check_exports.sh OBJDUMP ARCH --c-api HEADER DLL [EXE...]
set -u
objdump=$1
arch=$2
header=
if [ "$3" = --c-api ]; then
  header=$4
  shift 2
fi
dll=$3
shift 3
failed=0
fail() {
  echo "check_exports: $*" >&2
  failed=1
}

case "$arch" in
  win32) format=pei-i386 magic=010b ;;
  win64) format=pei-x86-64 magic=020b ;;
  *) echo "check_exports: unknown architecture '$arch' (win32 or win64)" >&2; exit 2 ;;
esac

table=$("$objdump" -p "$dll") || { echo "check_exports: $objdump -p $dll failed" >&2; exit 1; }

# The file format objdump names, and the optional header's magic.
machine_of() {
  printf '%s\n' "$1" | sed -n 's/^.*file format \([^ ]*\)$/\1/p;s/^Magic[[:space:]]*\([0-9a-f]*\).*$/\1/p' |
    tr '\n' ' '
}
[ "$(machine_of "$table")" = "$format $magic " ] ||
  fail "$dll is '$(machine_of "$table")', not '$format $magic' ($arch)"

field() {  # the value after a label in the export directory
  printf '%s\n' "$table" | sed -n "s/^[[:space:]]*$1[[:space:]]*\([0-9A-Fa-f]*\)\$/\1/p" | head -n 1
}
imports_of() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' | tr 'a-z' 'A-Z' | sort | tr '\n' ' '
}

if [ -n "$header" ]; then
  # Every name of the export table, against the header's QUIB_API functions.
  names=$(printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort | tr '\n' ' ')
  declared=$(sed -n 's/^QUIB_API[^(]*[ *]\(quib_[a-z0-9_]*\)(.*$/\1/p' "$header" | sort | tr '\n' ' ')
  [ -n "$declared" ] || fail "$header declares no QUIB_API function"
  [ "$names" = "$declared" ] || fail "$dll exports '$names', not the QUIB_API functions of $header: '$declared'"
  imports=$(imports_of "$dll")
  [ "$imports" = "KERNEL32.DLL MSVCRT.DLL " ] ||
    fail "$dll imports from '$imports', not exactly KERNEL32, msvcrt"
  summary="$format, exports the $(printf '%s\n' $declared | wc -l) QUIB_API functions; imports $imports"
else
  [ "$(field 'Ordinal Base')" = 1 ] || fail "ordinal base is '$(field 'Ordinal Base')', not 1"
  [ "$(field 'Export Address Table')" = 00000065 ] ||
    fail "export address table has '$(field 'Export Address Table')' slots, not 00000065 (101)"
  [ "$(field '\[Name Pointer\/Ordinal\] Table')" = 00000003 ] ||
    fail "name table has '$(field '\[Name Pointer\/Ordinal\] Table')' entries, not 3"

  # Filled slots of the export address table, as their ordinals.
  ordinals=$(printf '%s\n' "$table" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] +base\[ *\([0-9]*\)\].*Export RVA$/\1/p' | tr '\n' ' ')
  [ "$ordinals" = "1 100 101 " ] || fail "filled ordinals are '$ordinals', not '1 100 101'"

  # Names, by the ordinal (less the base) each one names.
  names=$(printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1=\2/p' | tr '\n' ' ')
  [ "$names" = "0=DllMain 99=fltInfo 100=fltLoad " ] ||
    fail "export names are '$names', not '0=DllMain 99=fltInfo 100=fltLoad' (ordinals 1, 100, 101)"

  imports=$(imports_of "$dll")
  [ "$imports" = "GDI32.DLL KERNEL32.DLL MSVCRT.DLL " ] ||
    fail "$dll imports from '$imports', not exactly GDI32, KERNEL32, msvcrt"
  summary="$format, ordinal base 1, 101 slots, DllMain @1 fltInfo @100 fltLoad @101; imports $imports"
fi
for exe in "$@"; do
  exe_table=$("$objdump" -p "$exe") || { fail "$objdump -p $exe failed"; continue; }
  [ "$(machine_of "$exe_table")" = "$format $magic " ] ||
    fail "$exe is '$(machine_of "$exe_table")', not '$format $magic' ($arch)"
  for name in $(imports_of "$exe"); do
    case "$name" in
      GDI32.DLL | KERNEL32.DLL | MSVCRT.DLL) ;;
      QUIB.DLL) [ -n "$header" ] || fail "$exe imports from $name" ;;
      *) fail "$exe imports from $name" ;;
    esac
  done
done

if [ "$failed" = 0 ]; then
  echo "check_exports: $dll: $summary"
fi
exit "$failed"
