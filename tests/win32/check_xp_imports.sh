#!/usr/bin/env bash
# Every program in the release zip (32- and 64-bit: the x86-64 objdump reads both) imports exactly what its reviewed list (tests/win32/xp_imports)
# allows, and every entry there is a function Windows XP SP3 has.
#   check_xp_imports.sh ZIP LIST_DIR
set -euo pipefail
zip=$1 lists=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
unzip -q "$zip" -d "$dir"

status=0
fail() { echo "FAIL: $*"; status=1; }
checked=()
while IFS= read -r -d '' program; do
  name=$(basename "$program")
  # Two programs of one name (the monitor's and the bridge's DLPORTIO.DLL): the one in a folder
  # with a list of its own (bridge_DLPORTIO.DLL.txt) is checked against that.
  # A 64-bit build in an x64 folder: the folder above names it too (bridge_x64_DLPORTIO.DLL.txt).
  folder=$(basename "$(dirname "$program")")
  [ "$folder" = x64 ] && folder=$(basename "$(dirname "$(dirname "$program")")")_x64
  list=$lists/$name.txt
  [ -f "$lists/${folder}_$name.txt" ] && list=$lists/${folder}_$name.txt
  if [ ! -f "$list" ]; then
    fail "$name is shipped but has no list of allowed imports ($list)"
    continue
  fi
  imported=$(x86_64-w64-mingw32-objdump -p "$program" | awk '
    /DLL Name:/ { dll = $3; next }
    dll && /^\t[0-9a-f]+\t/ { print dll, $NF; next }
    /^$/ { dll = "" }' | sort -u)
  allowed=$(grep -v '^#' "$list" | awk 'NF { print $1, $2 }' | sort -u)
  if [ "$imported" != "$allowed" ]; then
    fail "$name's imports differ from $list (< allowed only, > imported only):"
    diff <(echo "$allowed") <(echo "$imported") | grep '^[<>]' || true
  fi
  while read -r dll function client; do
    case "$dll:$client" in
      *:"Windows 2000 Professional" | *:"Windows XP" | msvcrt.dll:msvcrt.dll | DLPORTIO.DLL:"the port I/O library") ;;
      *) fail "$list: $dll $function is from '$client', not from Windows XP or older" ;;
    esac
    [[ "$dll" == msvcrt.dll && "$function" == *_s ]] && fail "$list: $function is a Vista msvcrt function"
  done < <(grep -v '^#' "$list" | awk 'NF')
  checked+=("$folder/$name")
done < <(find "$dir" -type f \( -iname '*.dll' -o -iname '*.exe' \) -print0)

[ "${#checked[@]}" -gt 0 ] || fail "the zip holds no Windows program"
[ "$status" -eq 0 ] && echo "imports as listed, all from Windows XP or older: ${checked[*]}"
exit "$status"
