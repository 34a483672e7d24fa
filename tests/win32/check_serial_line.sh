#!/usr/bin/env bash
# The Windows serial line under Wine, against a pseudo-terminal: pty_echo (built natively) is
# linked as a COM port of the Wine prefix, and the test program talks to it as to a board.
#   check_serial_line.sh TEST_EXE PTY_ECHO [COMn]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1 echo_peer=$2 port=${3:-COM8}
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/c350lcd/wineprefix}
"$root/scripts/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true  # the prefix and its dosdevices exist
link=$WINEPREFIX/dosdevices/${port,,}
dir=$(mktemp -d)
"$echo_peer" "$link" "$dir/ready" &
peer=$!
trap 'kill "$peer" 2>/dev/null; wait "$peer" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -e "$dir/ready" ] && break; sleep 0.05; done
[ -e "$dir/ready" ] || { echo "FAIL: pty_echo did not start"; exit 1; }
C350LCD_TEST_COM=$port "$root/scripts/wine-run" "$exe"
