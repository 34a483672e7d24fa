#!/usr/bin/env bash
# The release zip holds exactly what the user guide promises under "What is in the zip", its
# c350lcd.dll is byte for byte the DLL the tests ran, and its HTML guide is the Markdown one:
# every section of it, and every picture it shows beside it in the zip.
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

html=$(unzip -p "$zip" "$name/user-guide.html")
sections=$(grep -c '^## ' "$guide")
if [ "$(grep -c '<h2>' <<<"$html")" -ne "$sections" ]; then
  echo "FAIL: user-guide.html has $(grep -c '<h2>' <<<"$html") sections, the guide $sections"
  exit 1
fi
grep -q '<table>' <<<"$html" || { echo "FAIL: user-guide.html has no table: the guide's tables were not rendered"; exit 1; }
pictures=$(grep -o '<img src="[^"]*"' <<<"$html" | sed 's/<img src="//; s/"$//' | sort -u)
[ -n "$pictures" ] || { echo "FAIL: user-guide.html shows no picture"; exit 1; }
for picture in $pictures; do
  grep -qx "$picture" <<<"$held" || { echo "FAIL: user-guide.html shows $picture, which is not beside it in the zip"; exit 1; }
done
# Neither guide links to anything that is not in the zip (the source tree's README is not).
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
"$(dirname "$0")/../check_guide_links.sh" "$unpacked/$name/user-guide.md"
"$(dirname "$0")/../check_guide_links.sh" "$unpacked/$name/user-guide.html"
echo "$(basename "$zip"): $(wc -l <<<"$held") files as the guide promises; c350lcd.dll is the tested one;" \
     "user-guide.html has the guide's $sections sections and its pictures beside it"
