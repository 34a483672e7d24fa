#!/usr/bin/env bash
# The demo session, recorded on the real DLL under Wine, rendered by both builds of the virtual
# panel: the Windows c350panel.exe writes the same pictures and VCD file as the native one (and
# within 1.5 times the size), the timing diagram is well-formed XML, and the pictures the README
# and the guide show are the demo's own (`make docs` redraws them; the decoded wire through
# sigrok-cli).
#   check_demo_outputs.sh DEMO_HOST_EXE PANEL_EXE NATIVE_PANEL SOURCE_DIR
set -euo pipefail
demo_host=$1 panel_exe=$2 native_panel=$3 source=$4
wine_run=$source/scripts/wine-run
[ -x "$native_panel" ] || { echo "the native virtual panel is not built: $native_panel (make native)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$wine_run" "$demo_host" "$work/session.trace" >/dev/null 2>&1
"$native_panel" "$work/session.trace" --out "$work/native" --wave 15 --vcd "$work/native/session.vcd" >/dev/null
# Wine takes a Unix path as one on the drive of the working folder (Z:, the root). The Windows
# build writes into a folder whose name is not in every code page: it opens files by wide names.
windows="$work/bilder ä"
"$wine_run" "$panel_exe" "$work/session.trace" --out "$windows" --wave 15 --vcd "$windows/session.vcd" \
  >/dev/null 2>&1

status=0
native_bytes=$(du -cb "$work"/native/* | tail -1 | cut -f1)
windows_bytes=$(du -cb "$windows"/* | tail -1 | cut -f1)
echo "demo session rendered: native $native_bytes bytes, Windows $windows_bytes bytes"
if [ $((windows_bytes * 2)) -gt $((native_bytes * 3)) ] || [ $((native_bytes * 2)) -gt $((windows_bytes * 3)) ]; then
  echo "FAIL: the two builds' pictures differ in size by more than 1.5 times"; status=1
fi
for f in "$work"/native/*; do
  name=$(basename "$f")
  cmp -s "$f" "$windows/$name" || { echo "FAIL: $name differs between the builds"; status=1; }
done
# A file it cannot write is named with the system's reason, and its last word and its exit
# status both say that not everything was written.
set +e
said=$("$wine_run" "$panel_exe" "$work/session.trace" --vcd "$work/nö/s.vcd" 2>&1 >/dev/null)
failed=$?
set -e
said=${said//$'\r'/}  # Windows ends its lines with CR LF
# Wine itself may add a line of its own on the same stream: the program's lines are c350panel's.
last=$(grep '^c350panel: ' <<<"$said" | tail -1)
grep -q 'nö/s.vcd: cannot write the file: No such file or directory' <<<"$said" &&
  [ "$last" = "c350panel: not everything asked for was written (1 error above)" ] && [ "$failed" -eq 1 ] ||
  { echo "FAIL: a file c350panel.exe cannot write (exit $failed): $said"; status=1; }

xmllint --noout "$work/native/byte-15.svg" || { echo "FAIL: byte-15.svg is not well-formed XML"; status=1; }
cmp -s "$work/native/contact-sheet.png" "$source/docs/contact-sheet.png" ||
  { echo "FAIL: docs/contact-sheet.png is stale: run make docs"; status=1; }
cmp -s "$work/native/byte-15.svg" "$source/docs/byte-on-the-wire.svg" ||
  { echo "FAIL: docs/byte-on-the-wire.svg is stale: run make docs"; status=1; }
"$source/scripts/draw-decoded-wire" "$work/native/session.vcd" "$work/decoded-wire.svg" 15 3
cmp -s "$work/decoded-wire.svg" "$source/docs/decoded-wire.svg" ||
  { echo "FAIL: docs/decoded-wire.svg is stale: run make docs"; status=1; }
[ "$status" -eq 0 ] && echo "demo outputs: same pictures and VCD file from both builds; docs up to date"
exit "$status"
