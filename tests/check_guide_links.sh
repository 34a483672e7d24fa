#!/usr/bin/env bash
# The guide as a package carries it links only to what is beside it: every picture it shows and
# every file it links to (not web addresses, not its own sections) must be in the folder the
# guide was unpacked into. The release zip and the Debian package both run it.
#   check_guide_links.sh GUIDE   (user-guide.md or user-guide.html, unpacked)
set -euo pipefail
guide=$1
dir=$(dirname "$guide")
case "$guide" in
  *.md) targets=$(grep -o '\](\([^)]*\))' "$guide" | sed 's/^](//; s/)$//') ;;
  *) targets=$(grep -oE '(src|href)="[^"]*"' "$guide" | sed -E 's/^(src|href)="//; s/"$//') ;;
esac
status=0
while read -r target; do
  [ -n "$target" ] || continue
  case "$target" in http://* | https://* | mailto:* | '#'*) continue ;; esac
  [ -e "$dir/${target%%#*}" ] || { echo "FAIL: $(basename "$guide") links to $target, which is not beside it"; status=1; }
done <<<"$targets"
[ "$status" -eq 0 ] && echo "$(basename "$guide"): every link and picture is beside it"
exit "$status"
