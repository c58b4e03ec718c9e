#!/bin/sh
# The example host's PCM is aptx-decode --raw's, for an aptX and an aptX HD stream made by sox and
# freeaptxenc (two seconds: whole groups of 4 frames at either rate). EMULATOR (wine, for the
# Windows build; may be empty) runs both programs.
# Usage: example_host_matches.sh HOST PLUGIN DECODE WORK [EMULATOR]
set -eu
host=$1 plugin=$2 decode=$3 work=$4 emulator=${5:-}
mkdir -p "$work"
# name | freeaptxenc option | sample rate | capability (48 kHz: rate bits 0x10, 44.1 kHz: 0x20)
for row in "aptx||44100|07 09 00 ff 4f 00 00 00 01 00 22" \
  "aptxhd|--hd|48000|07 0d 00 ff d7 00 00 00 24 00 12 00 00 00 00"; do
  IFS='|' read -r name option rate capability <<EOF_ROW
$row
EOF_ROW
  in=$work/$name.raw
  # shellcheck disable=SC2086 # the option is one word or none
  sox -n -t raw -r "$rate" -e signed -b 24 -c 2 -L - synth 2 sine 300 sine 1200 gain -3 |
    freeaptxenc $option >"$in" 2>/dev/null
  $emulator "$host" "$plugin" "$capability" "$in" >"$work/$name.host.pcm" 2>"$work/$name.host.log" || {
    cat "$work/$name.host.log" >&2
    echo "example host: failed on $name" >&2
    exit 1
  }
  $emulator "$decode" -q --raw --config "$capability" -o - "$in" >"$work/$name.decode.pcm"
  # A second of audio at the least: a host that got nothing would match an empty decode too.
  size=$(wc -c <"$work/$name.decode.pcm")
  [ "$size" -ge $((rate * 4)) ] || { echo "aptx-decode gave $size bytes for $name" >&2; exit 1; }
  cmp "$work/$name.host.pcm" "$work/$name.decode.pcm" || {
    echo "example host: its PCM for $name is not aptx-decode --raw's" >&2
    exit 1
  }
  echo "example host: $name, $size bytes of PCM, the same as aptx-decode --raw"
done
