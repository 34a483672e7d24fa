#!/usr/bin/env bash
# The LCD Smartie session (tools/smartie/smartie_demo_host.cpp) with the real plugin under Wine,
# once behind the stand-in port library, recorded, and once another way; the bytes on the wire
# (read by the virtual panel) and the last picture must be the stand-in's:
#   monitor   the monitor as DLPORTIO.DLL in front of the stand-in, the monitor's own trace read;
#   bridge    the bridge's DLPORTIO.DLL to the simulation bed (c350simboard: the real firmware),
#             on a COM port Wine maps to a pseudo-terminal, the bed's pins read.
# The guide's picture of the session (docs/smartie-screen.png, `make docs`) must be its last screen.
#   check_smartie_ways.sh MODE SMARTIE_DIR NATIVE_BUILD SOURCE_DIR [--win64]
set -euo pipefail
mode=$1 dir=$2 native=$3 source=$4 arch=${5:-}
wine=("$source/scripts/wine-run")
prefix=${WINEPREFIX:-$source/build/wineprefix}
if [ "$arch" = --win64 ]; then wine+=(--win64); prefix=${prefix}64; fi
"${wine[@]}" cmd /c exit 0 >/dev/null 2>&1 || true  # the prefix and its dosdevices exist
work=$(mktemp -d)
peer=
cleanup() {
  if [ -n "$peer" ]; then kill "$peer" 2>/dev/null || true; wait "$peer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"${wine[@]}" "$dir/smartie_demo_host.exe" "$work/standin.trace" >"$work/standin.out" 2>/dev/null
"$native/c350panel" "$work/standin.trace" --out "$work/standin" --bytes "$work/standin.bytes" >/dev/null

case $mode in
monitor)
  C350LCD_WINDOW=off C350LCD_TRACE=$work/traces "${wine[@]}" "$dir/monitor/smartie_demo_host.exe" --live \
    >"$work/way.out" 2>"$work/way.err" || { cat "$work/way.err"; fail "the session behind the monitor failed"; }
  trace=$(ls "$work"/traces/c350lcd-*.trace 2>/dev/null | head -1)
  [ -n "$trace" ] || fail "the monitor wrote no trace into $work/traces"
  ;;
bridge)
  link=$prefix/dosdevices/com10
  "$native/c350simboard" --link "$link" --trace "$work/board.trace" --ready "$work/ready" 2>"$work/bed.err" &
  peer=$!
  for _ in $(seq 400); do [ -e "$work/ready" ] && break; sleep 0.05; done
  [ -e "$work/ready" ] || fail "the simulation bed did not start"
  status=0
  C350LCD_BRIDGE=COM10 C350LCD_TRACE=$work/log "${wine[@]}" "$dir/bridge/smartie_demo_host.exe" --bridge \
    >"$work/way.out" 2>"$work/way.err" || status=$?
  kill -TERM "$peer"
  bed=0
  wait "$peer" || bed=$?
  peer=
  [ "$status" -eq 0 ] || { cat "$work/way.err"; fail "the bridge's session ended with status $status"; }
  cat "$work/bed.err"
  [ "$bed" -eq 0 ] || fail "the simulation bed ended with status $bed (3: a fault in its recording; 4: the board's receiver lost a byte on the line)"
  grep -q '^bridge: COM10 at 2000000 baud: firmware' "$work/way.out" || fail "the state line does not name the board"
  # Wine's open of COM10 reset the board, which started through optiboot, as an Uno does.
  grep -q "the bootloader's waits: 1 " "$work/bed.err" || fail "the board did not start through its bootloader once"
  trace=$work/board.trace
  ;;
*) fail "unknown mode $mode" ;;
esac

"$native/c350panel" "$trace" --out "$work/way" --bytes "$work/way.bytes" >/dev/null
sent=$(wc -l <"$work/standin.bytes")
[ "$sent" -gt 10000 ] || fail "the stand-in's session has only $sent bytes"
if ! cmp -s "$work/standin.bytes" "$work/way.bytes"; then
  diff "$work/standin.bytes" "$work/way.bytes" | head -8 || true
  fail "$mode: $(wc -l <"$work/way.bytes") bytes, not the stand-in's $sent in the same order"
fi
# The last frame showing the screen (before the shut-down's): the session's last lines.
last() { ls "$1"/frame-*.png | tail -2 | head -1; }
cmp -s "$(last "$work/standin")" "$(last "$work/way")" || fail "$mode: the last screen differs from the stand-in's"
cmp -s "$(last "$work/standin")" "$source/docs/smartie-screen.png" || fail "docs/smartie-screen.png is stale: run make docs"
head -8 "$work/standin.out" | cmp -s - <(head -8 "$work/way.out") || fail "$mode: the session's lines differ"
echo "$mode${arch:+ $arch}: the stand-in's $sent bytes in order, the same last screen"
