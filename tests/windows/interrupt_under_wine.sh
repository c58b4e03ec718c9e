#!/bin/sh
# aptx-decode.exe under Wine, interrupted while it writes to a file that exists: the temporary
# file goes, the old file stays, and the run never exits 0.
# Usage: interrupt_under_wine.sh aptx-decode.exe
set -eu
exe=$1
fail() { echo "interrupt: $*" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
sox -n -t raw -r 44100 -e signed -b 24 -c 2 - synth 20 sine 440 | freeaptxenc >in.aptx 2>/dev/null
[ -s in.aptx ] || fail "no input made"
mkfifo in.fifo
printf old >out.wav
# The input comes through a FIFO that stays open, so the run is still going when it is stopped.
wine "$exe" in.fifo -o out.wav 2>err &
pid=$!
exec 3>in.fifo
head -c 300000 in.aptx >&3
waited=0
until [ "$(ls | wc -l)" -gt 4 ]; do
  waited=$((waited + 1))
  [ "$waited" -lt 600 ] || fail "no temporary file appeared: $(ls)"
  sleep 0.1
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
exec 3>&-
# STATUS_CONTROL_C_EXIT is 0xC000013A; a Unix parent sees its low byte.
[ "$status" -eq 58 ] || fail "exit status $status, not 58 (0xC000013A): $(cat err)"
[ "$(ls | tr '\n' ' ')" = "err in.aptx in.fifo out.wav " ] || fail "left: $(ls)"
[ "$(cat out.wav)" = old ] || fail "the old output changed"
echo "interrupt: the temporary file removed, the old output kept, status 0xC000013A"
