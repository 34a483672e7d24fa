#!/usr/bin/env bash
# Our wire read back by a decoder written elsewhere. A host session on the real DLL under Wine
# (port 278, delay count 1, upper lines on, the start-up picture, frames, two power-ups) is
# written by the native virtual panel as a VCD file of the connector, and sigrok's own SPI
# decoder (clock on `clock`, MOSI on `data`, CPOL 1, CPHA 1, MSB first) reads its bytes. Each
# byte, with command or data taken from `cd` at its first clock edge, must equal the bytes the
# virtual panel's link decoder found in the trace (`c350panel --bytes`).
#
# `cd` at the first edge comes from sigrok too: a second run of the same decoder with `cd` as
# its MOSI line samples `cd` at the same eight edges, and that word's top bit is the first one.
#
# Then the same with one clock edge taken out of the session's first byte: the check must
# fail, which shows that it catches a broken byte.
#   check_wire_with_sigrok.sh HOST_EXE NATIVE_PANEL SOURCE_DIR
set -euo pipefail
host=$1 native_panel=$2 source=$3
port=278  # the host's port setting
[ -x "$native_panel" ] || { echo "the native virtual panel is not built: $native_panel (make native)"; exit 1; }
command -v sigrok-cli >/dev/null || { echo "sigrok-cli is missing: run scripts/bootstrap"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

spi() {  # VCD MOSI_WIRE: the decoded words, one hexadecimal byte a line
  sigrok-cli -i "$1" -I vcd -P "spi:clk=clock:mosi=$2:cpol=1:cpha=1:bitorder=msb-first" -A spi=mosi-data |
    sed 's/^spi-1: //'
}

# The trace's bytes as sigrok decodes them, and as the virtual panel does; 0 when they agree.
compare() {  # TRACE NAME
  local trace=$1 name=$2
  "$native_panel" "$trace" --port "$port" --vcd "$work/$name.vcd" --bytes "$work/$name.panel" >/dev/null
  spi "$work/$name.vcd" data >"$work/$name.values"
  spi "$work/$name.vcd" cd >"$work/$name.cd"
  paste -d' ' "$work/$name.cd" "$work/$name.values" |
    awk '{ print (substr($1, 1, 1) ~ /[89A-Fa-f]/ ? "D" : "C"), $2 }' >"$work/$name.sigrok"
  echo "$name: sigrok decoded $(wc -l <"$work/$name.sigrok") bytes, the virtual panel $(wc -l <"$work/$name.panel")"
  if ! cmp -s "$work/$name.sigrok" "$work/$name.panel"; then
    echo "$name: first differences (< sigrok, > virtual panel):"
    diff "$work/$name.sigrok" "$work/$name.panel" | head -6 || true
    return 1
  fi
}

"$source/scripts/wine-run" "$host" "$work/session.trace" >/dev/null 2>&1 ||
  { echo "FAIL: the host session did not run under Wine"; exit 1; }
status=0
if compare "$work/session.trace" session; then
  [ "$(wc -l <"$work/session.panel")" -gt 10000 ] || { echo "FAIL: the session is too short to matter"; status=1; }
else
  echo "FAIL: sigrok's SPI decoder and the virtual panel disagree on the session's bytes"; status=1
fi

# The broken session: the record of the 4th completing clock write of the first byte removed.
# A version 1 trace: an 8-byte header, then 8-byte records of kind, value, flags (2), port (4).
control_lo=$(printf '%02x' $(((0x$port + 2) & 0xFF))) control_hi=$(printf '%02x' $(((0x$port + 2) >> 8)))
record=$(od -An -v -tx1 -w8 -j8 "$work/session.trace" | awk -v lo="$control_lo" -v hi="$control_hi" '
  edges < 4 && $1 == "01" && $5 == lo && $6 == hi {
    if ($2 == "02" || $2 == "03") { setup = 1 }
    else if (setup && ($2 == "00" || $2 == "01")) { setup = 0; if (++edges == 4) print NR }
  }')
[ -n "$record" ] || { echo "FAIL: no clock edge found to remove"; exit 1; }
offset=$((8 + (record - 1) * 8))
{ head -c "$offset" "$work/session.trace"; tail -c "+$((offset + 9))" "$work/session.trace"; } >"$work/broken.trace"
echo "broken: record $record (a completing clock write) removed"
if compare "$work/broken.trace" broken; then
  echo "FAIL: a byte with a missing clock edge went unnoticed"; status=1
else
  echo "broken: the comparison fails, as it must"
fi

[ "$status" -eq 0 ] && echo "the wire read by sigrok: every byte as the virtual panel decoded it"
exit "$status"
