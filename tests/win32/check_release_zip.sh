#!/usr/bin/env bash
# The release zip holds exactly what the user guide promises under "What is in the zip", and
# its c350lcd.dll is byte for byte the DLL the tests ran.
#   check_release_zip.sh ZIP NAME USER_GUIDE TESTED_DLL
set -euo pipefail
zip=$1 name=$2 guide=$3 dll=$4

promised=$(awk '/^## What is in the zip/ { on = 1; next } /^## / { on = 0 }
                on && /^- `[^`]+`/ { match($0, /`[^`]+`/); print substr($0, RSTART + 1, RLENGTH - 2) }' "$guide" | sort)
[ -n "$promised" ] || { echo "FAIL: the guide promises nothing under 'What is in the zip'"; exit 1; }
held=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$name/||" | sort)
if [ "$promised" != "$held" ]; then
  echo "FAIL: the zip and the guide disagree (< promised, > in the zip):"
  diff <(echo "$promised") <(echo "$held") || true
  exit 1
fi
if ! unzip -p "$zip" "$name/c350lcd.dll" | cmp -s - "$dll"; then
  echo "FAIL: the zip's c350lcd.dll is not the tested $dll"
  exit 1
fi
echo "$(basename "$zip"): $(wc -l <<<"$held") files as the guide promises; c350lcd.dll is the tested one"
