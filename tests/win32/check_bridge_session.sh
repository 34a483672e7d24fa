#!/usr/bin/env bash
# The bridge DLPORTIO.DLL under Wine, end to end. The real c350lcd.dll runs the demo's host
# session (tools/demo/demo_host.cpp) once through the stand-in port library, recorded, and once
# through the bridge, whose COM port Wine maps to a pseudo-terminal.
#   session   behind the port is the simulation bed (c350simboard) running the real firmware:
#             the bytes its pins give, read by the virtual panel, are the stand-in's bytes in
#             the same order, the pictures are the same, and the bridge's state line and log
#             name the board and the panel's clock asked for (C350LCD_BRIDGE_CLOCK=4).
#   exit-at-once  the same session, but the host ends the moment LCD_CleanUp returns, as most
#             programs do when they close (no drain; the bridge's threads end with the process):
#             the board still gets every byte, the shut-down's too, and ends as the stand-in's
#             panel does, with no frame sent twice.
#   no-board  a port named with no device behind it, or with one that answers nothing;
#   no-board-search  a USB serial port (registered in Wine's device list beside a motherboard
#             port, which is never searched) with a pseudo-terminal behind it that answers
#             nothing and tells when it is opened: with no port named the bridge opens none and
#             lists it, with auto it searches it, and DLPORTIO.ini beside the DLL names it.
#   In every case without a board the session runs to its end, the state line says why there is
#   no board, and no access waits in the bridge for as long as one full frame takes on the line.
#   (Two tests, which run side by side.)
#   check_bridge_session.sh MODE BUILD_WIN32 BRIDGE_DIR NATIVE_BUILD SOURCE_DIR
set -euo pipefail
mode=$1 build=$2 bridge_dir=$3 native=$4 source=$5
wine_run=$source/scripts/wine-run
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/c350lcd/wineprefix}
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true  # the prefix and its dosdevices exist
work=$(mktemp -d)
peer= registered=
cleanup() {
  if [ -n "$peer" ]; then kill "$peer" 2>/dev/null || true; wait "$peer" 2>/dev/null || true; fi
  if [ -n "$registered" ]; then
    "$wine_run" reg delete 'HKLM\System\CurrentControlSet\Enum\USB\VID_1A86&PID_7523\5&C350&0&1' /f >/dev/null 2>&1 || true
    "$wine_run" reg delete 'HKLM\System\CurrentControlSet\Enum\ACPI\PNP0501\C350' /f >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

wait_for() {  # a file, up to 20 s
  for _ in $(seq 400); do [ -e "$1" ] && return 0; sleep 0.05; done
  fail "$2 did not start"
}

# The bridge's run of the demo session on port $1 (empty: none named); its output in $work/$2.out,
# its log in $work/$2-log, its status returned. From the folder $3, or the build's; $4 and on: the
# demo host's further options.
bridge_run() {
  local status=0
  C350LCD_BRIDGE=$1 C350LCD_TRACE=$work/$2-log "$wine_run" "${3:-$bridge_dir}/demo_host.exe" --bridge "${@:4}" \
    >"$work/$2.out" 2>"$work/$2.err" || status=$?
  echo "$2: $(grep '^bridge: ' "$work/$2.out" || echo '(no state line)')"
  return "$status"
}

# A full frame takes this long on the line at 2,000,000 baud: 6,791 serial bytes of 10 bits
# (bridge/host/README.md). Where Wine runs in qemu's emulator on a shared machine, an access
# that waits for nothing was measured at 25 to 85 ms now and then (its thread put aside, not
# waiting): there the bound is the bridge's shortest wait on a missing board, its 250 ms between
# tries to open the port, which any access held up by the line would reach.
frame_ms=34
if grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386; then frame_ms=250; fi
longest_access_ok() {
  local ms
  ms=$(grep -o 'longest access [0-9.]* ms' "$work/$1.out" | grep -o '[0-9.]*' | head -1)
  [ -n "$ms" ] || fail "$1: the state line gives no longest access"
  awk -v ms="$ms" -v bound="$frame_ms" 'BEGIN { exit !(ms < bound) }' ||
    fail "$1: an access waited $ms ms in the bridge with no board; the bound is $frame_ms ms"
}

case $mode in
session|exit-at-once)
  "$wine_run" "$build/demo_host.exe" "$work/standin.trace" >/dev/null 2>&1
  "$native/c350panel" "$work/standin.trace" --out "$work/standin" --bytes "$work/standin.bytes" >/dev/null

  link=$WINEPREFIX/dosdevices/com9
  "$native/c350simboard" --link "$link" --trace "$work/board.trace" --ready "$work/ready" 2>"$work/bed.err" &
  peer=$!
  wait_for "$work/ready" "the simulation bed"
  status=0
  if [ "$mode" = session ]; then
    C350LCD_BRIDGE_CLOCK=4 bridge_run COM9 board || status=$?
  else
    bridge_run COM9 board "" --exit-at-once || status=$?
  fi
  # The board executes what it was sent before the bed stops, in the time the line takes.
  sleep 0.5
  kill -TERM "$peer"
  bed=0
  wait "$peer" || bed=$?
  peer=
  [ "$status" -eq 0 ] || { cat "$work/board.err"; fail "the bridge's session ended with status $status"; }
  cat "$work/bed.err"
  [ "$bed" -eq 0 ] || fail "the simulation bed ended with status $bed (3: a fault in its recording; 4: the board's receiver lost a byte on the line)"
  grep -q '^bridge: COM9 at 2000000 baud: firmware 2' "$work/board.out" || fail "the state line does not name the board"
  # No frame sent twice: only a board slower than any real one (the bed on a machine too busy to
  # run it at the chip's pace, behind the wall by more than the bridge's margin for an answer,
  # 250 ms) makes the bridge send again; the bed says how far behind it fell.
  behind=$(grep -o 'ran at most [0-9.]* ms behind' "$work/bed.err" | grep -o '[0-9.]*' | head -1)
  if awk -v ms="${behind:-0}" 'BEGIN { exit !(ms < 250) }'; then
    grep -q ', 0 frames sent again' "$work/board.out" || fail "frames were sent twice: $(cat "$work/board.out")"
  else
    echo "the bed fell ${behind} ms behind the wall's clock: frames sent again are not judged"
  fi
  # Wine's open of COM9 reset the board, which started through optiboot, as an Uno does.
  grep -q "the bootloader's waits: 1 " "$work/bed.err" || fail "the board did not start through its bootloader once"

  "$native/c350panel" "$work/board.trace" --out "$work/board" --bytes "$work/board.bytes" >/dev/null
  sent=$(wc -l <"$work/standin.bytes")
  [ "$sent" -gt 10000 ] || fail "the stand-in's session has only $sent bytes"
  if ! cmp -s "$work/standin.bytes" "$work/board.bytes"; then
    echo "the first difference (< stand-in, > the board's pins), line numbers are byte numbers + 1:"
    diff "$work/standin.bytes" "$work/board.bytes" | head -8 || true
    fail "the board's pins give $(wc -l <"$work/board.bytes") bytes, not the stand-in's $sent in the same order"
  fi
  for picture in startup.png "$(cd "$work/standin" && ls frame-*.png | tail -1)"; do
    last=$(cd "$work/board" && ls frame-*.png | tail -1)
    theirs=$picture
    [ "$picture" = startup.png ] || theirs=$last
    cmp -s "$work/standin/$picture" "$work/board/$theirs" ||
      fail "the board's $theirs is not the stand-in's $picture"
  done
  # The panel's last state (the shut-down's: in reset, display off), as the stand-in's ends.
  final_state() { sed -n '/^frames:/,/^$/p' "$1/summary.txt" | grep -o '\(in reset, \)\?display o.*' | tail -1; }
  [ "$(final_state "$work/board")" = "$(final_state "$work/standin")" ] ||
    fail "the board's panel ends '$(final_state "$work/board")', the stand-in's '$(final_state "$work/standin")'"
  log=$work/board-log/c350lcd-bridge.log
  [ -s "$log" ] || fail "no log beside the traces ($log)"
  if [ "$mode" = session ]; then
    grep -q ' clock=4000000 ' "$log" || fail "the board was not asked for the panel's clock of C350LCD_BRIDGE_CLOCK=4: $(grep 'board:' "$log" | head -2)"
  fi
  echo "the board's pins give the stand-in's $sent bytes in order, the same start-up and last pictures, the same end ($(final_state "$work/board")); log: $(wc -l <"$log") lines"
  ;;
no-board)
  # No device behind the port.
  rm -f "$WINEPREFIX/dosdevices/com7"
  status=0
  bridge_run COM7 absent || status=$?
  [ "$status" -eq 3 ] || fail "absent: the session ended with status $status, not 3 (not drained)"
  grep -q '^bridge: COM7 at 2000000 baud: no board' "$work/absent.out" || fail "absent: the state line does not say there is no board"
  longest_access_ok absent

  # A port that answers nothing.
  "$native/pty_echo" "$WINEPREFIX/dosdevices/com7" "$work/ready" --silent &
  peer=$!
  wait_for "$work/ready" "the silent peer"
  status=0
  bridge_run COM7 silent || status=$?
  [ "$status" -eq 3 ] || fail "silent: the session ended with status $status, not 3"
  grep -q '^bridge: COM7 at 2000000 baud: no board' "$work/silent.out" || fail "silent: the state line does not say there is no board"
  longest_access_ok silent
  echo "no board, a silent port: each session ran to its end with the reason in its state line"
  ;;
no-board-search)
  # No port named, and no USB serial port: nothing to open, and the state line says how to name one.
  status=0
  bridge_run "" unnamed-none || status=$?
  [ "$status" -eq 3 ] || fail "unnamed-none: the session ended with status $status, not 3"
  grep -q '^bridge: no port named at 2000000 baud: no board (cannot open: no USB serial port is present: plug in the board, then name its port: C350LCD_BRIDGE=COM5 in DLPORTIO.ini' "$work/unnamed-none.out" ||
    fail "unnamed-none: the state line does not say how to name a port"
  longest_access_ok unnamed-none
  # auto, and nothing to search.
  status=0
  bridge_run auto search || status=$?
  [ "$status" -eq 3 ] || fail "search: the session ended with status $status, not 3"
  grep -q 'no board found: no USB serial port is present' "$work/search.out" || fail "search: the state line does not say why"
  longest_access_ok search

  # A USB serial port with a peer that answers nothing and tells when the port is opened, and a
  # motherboard port the search leaves alone.
  registered=1
  "$wine_run" regedit /S "$source/tests/win32/fixtures/serial_ports.reg"
  com11=$WINEPREFIX/dosdevices/com11
  start_silent_peer() {  # $1: the file it makes when the port is opened
    "$native/pty_echo" "$com11" "$work/ready-$1" --silent "$work/$1" &
    peer=$!
    wait_for "$work/ready-$1" "the silent peer"
  }
  stop_peer() { kill -TERM "$peer"; wait "$peer" || true; peer=; }
  start_silent_peer opened-unnamed
  status=0
  bridge_run "" unnamed || status=$?
  [ "$status" -eq 3 ] || fail "unnamed: the session ended with status $status, not 3"
  sleep 0.3  # the peer looks every 100 ms
  [ ! -e "$work/opened-unnamed" ] || fail "unnamed: with no port named, COM11 was opened"
  listed="the USB serial ports present: USB-SERIAL CH340 (COM11); name the board's: C350LCD_BRIDGE=COM11 in DLPORTIO.ini"
  grep -qF "$listed" "$work/unnamed.out" || fail "unnamed: the state line does not list COM11 and say how to name it"
  grep -qF "$listed" "$work/unnamed-log/c350lcd-bridge.log" || fail "unnamed: the log does not list COM11"
  ! grep -q COM12 "$work/unnamed.out" || fail "unnamed: COM12, not a USB serial port, is listed"
  longest_access_ok unnamed
  stop_peer

  # auto opens it: so the peer sees an opening, and the case above proves something.
  start_silent_peer opened-auto
  status=0
  bridge_run auto usb || status=$?
  [ "$status" -eq 3 ] || fail "usb: the session ended with status $status, not 3"
  [ -e "$work/opened-auto" ] || fail "usb: the search did not open COM11 (or the peer cannot see an opening)"
  # The opening resets a board into its boot loader: nothing is written until the boot loader's
  # time has passed with no line from the board (2 s; the peer sees the opening within 0.1 s).
  quiet=$(sed -n 's/^first byte after \([0-9]*\) ms$/\1/p' "$work/opened-auto")
  [ -n "$quiet" ] || fail "usb: the search sent COM11 nothing (no hello after the boot loader's time)"
  [ "$quiet" -ge 1800 ] || fail "usb: the search wrote to COM11 $quiet ms after opening it, while a board would be in its boot loader"
  grep -q 'no board found among the USB serial ports: COM11 did not answer the hello' "$work/usb.out" || fail "usb: COM11 was not searched"
  ! grep -q COM12 "$work/usb.out" || fail "usb: the search went to COM12, which is not a USB serial port"
  longest_access_ok usb
  stop_peer

  # DLPORTIO.ini beside the bridge's DLL (a folder of its own: the build's is shared) names the
  # port, and a value it holds that is not understood is named once in the state line and in the log.
  mkdir "$work/ini"
  cp "$bridge_dir/DLPORTIO.dll" "$bridge_dir/demo_host.exe" "$bridge_dir/c350lcd.dll" "$work/ini/"
  printf '; the bridge board\r\nC350LCD_BRIDGE=COM11\r\nC350LCD_BRIDGE_CLOCK=3\r\n' >"$work/ini/DLPORTIO.ini"
  start_silent_peer opened-ini
  status=0
  bridge_run "" ini "$work/ini" || status=$?
  [ "$status" -eq 3 ] || fail "ini: the session ended with status $status, not 3"
  [ -e "$work/opened-ini" ] || fail "ini: COM11, named in DLPORTIO.ini, was not opened"
  grep -q '^bridge: COM11 at 2000000 baud: no board' "$work/ini.out" || fail "ini: the state line does not name COM11"
  said='C350LCD_BRIDGE_CLOCK="3" ignored: not a clock of the panel: give 8, 4, 2 or 1 (MHz); 8 used'
  [ "$(grep -oF "$said" "$work/ini.out" | wc -l)" -eq 1 ] || fail "ini: the state line does not name the bad clock once"
  grep -qF "$said" "$work/ini-log/c350lcd-bridge.log" || fail "ini: the log does not name the bad clock"
  longest_access_ok ini
  stop_peer
  echo "no port named: none opened, COM11 listed; auto: COM11 searched; DLPORTIO.ini: COM11 opened, its bad clock named"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
