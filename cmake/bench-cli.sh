#!/usr/bin/env bash
# The whole aptx-decode process against ffmpeg's on the same 10-minute aptX HD file: both
# decode it to a WAV file on the same disk, in alternating runs, and the medians are compared.
# Usage: cmake/bench-cli.sh [BUILD_DIR] [RUNS]   (default build, 11 runs each)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-11}
cmake/deps.sh build test bench
if [[ ! -x $build/bin/aptx-decode ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target aptx_decode -j "${APTX_JOBS:-$(nproc)}"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ten minutes of 48 kHz 24-bit stereo pink noise, encoded by libfreeaptx's own encoder.
sox -q -n -r 48000 -c 2 -b 24 -e signed-integer -t raw - synth 600 pinknoise vol 0.3 |
  freeaptxenc --hd >"$work/ten.aptxhd" 2>/dev/null
ours=("$build/bin/aptx-decode" -q "$work/ten.aptxhd" -o "$work/ours.wav")
theirs=(ffmpeg -nostdin -v error -f aptx_hd -i "$work/ten.aptxhd" -y "$work/ffmpeg.wav")

seconds() { # command...: wall seconds of one run
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"${ours[@]}" && "${theirs[@]}" # warm the page cache and both programs
: >"$work/ours.t"
: >"$work/theirs.t"
for ((i = 0; i < runs; ++i)); do
  seconds "${ours[@]}" >>"$work/ours.t"
  seconds "${theirs[@]}" >>"$work/theirs.t"
done
a=$(median <"$work/ours.t")
b=$(median <"$work/theirs.t")
rss_ours=$(/usr/bin/time -f %M "${ours[@]}" 2>&1 >/dev/null | tail -n 1)
rss_theirs=$(/usr/bin/time -f %M "${theirs[@]}" 2>&1 >/dev/null | tail -n 1)
printf 'aptx-decode against ffmpeg, 10 min of aptX HD (%s bytes) to WAV, medians of %d runs each\n' \
  "$(stat -c %s "$work/ten.aptxhd")" "$runs"
printf '  %-24s %8s s   max RSS %6d KiB\n' "aptx-decode ($build)" "$a" "$rss_ours" "ffmpeg $(ffmpeg -version | awk 'NR==1 {print $3}')" "$b" "$rss_theirs"
printf '  ratio aptx-decode / ffmpeg: %s\n' "$(echo "scale=3; $a / $b" | bc)"
