#!/usr/bin/env bash
# What the host's loader sees of the built driver: exactly the exports of the export table
# (names and ordinals, nothing else), imports only from DLPORTIO.DLL (its two functions) and
# KERNEL32.dll, no code run at load (constructor or TLS sections), structured exception
# handlers allowed (the per-byte fault guard needs them), and a size of at most 64 KiB.
#   check_dll_tables.sh c350lcd.dll exports.inc
set -euo pipefail
dll=$1 table=$2
dump=$(i686-w64-mingw32-objdump -p "$dll")
status=0
fail() { echo "FAIL: $*"; status=1; }

expected=$(sed -n 's/^C350_EXPORT(\([A-Za-z_]*\), *\([0-9]*\), *[0-9]*)$/\1 \2/p' "$table" | sort)
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\)$/\1/p' <<<"$dump")
exported=$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^\t\[/ { gsub(/[][]/, " "); print $2, $1 + base; next }
  on { on = 0 }' <<<"$dump" | sort)
addresses=$(grep -cP '^\t\[ *\d+\] \+base\[' <<<"$dump" || true)
[ "$exported" = "$expected" ] || fail "exports differ from the table:"$'\n'"$(diff <(echo "$expected") <(echo "$exported") || true)"
[ "$addresses" -eq "$(wc -l <<<"$expected")" ] || fail "$addresses export addresses, some without a name"

imports=$(awk '
  /DLL Name:/ { dll = $3; next }
  dll && /^\t[0-9a-f]+\t/ { print dll, $NF; next }
  /^$/ { dll = "" }' <<<"$dump" | sort)
while read -r library function; do
  case "$library $function" in
    "DLPORTIO.DLL DlPortWritePortUchar" | "DLPORTIO.DLL DlPortReadPortUchar" | "KERNEL32.dll "*) ;;
    *) fail "imports $function from $library" ;;
  esac
done <<<"$imports"
[ "$(grep -c '^DLPORTIO.DLL' <<<"$imports")" -eq 2 ] || fail "does not import both port functions"

sections=$(i686-w64-mingw32-objdump -h "$dll" | awk '/^ +[0-9]+ /{ print $2 }')
for section in .ctors .dtors .tls .CRT; do
  grep -qx -- "$section" <<<"$sections" && fail "has a $section section: code would run at load"
done
characteristics=$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$dump")
(( (16#$characteristics & 0x400) == 0 )) || fail "marked NO_SEH: the fault guard's handler would be refused"

size=$(stat -c %s "$dll")
[ "$size" -le 65536 ] || fail "$size bytes, over 64 KiB"

if [ "$status" -eq 0 ]; then
  echo "$(wc -l <<<"$expected") exports as tabled; imports: $(echo $(cut -d' ' -f2 <<<"$imports")); $size bytes"
fi
exit "$status"
