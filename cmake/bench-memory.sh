#!/usr/bin/env bash
# Peak resident memory of aptx-decode on a long capture (about 2 GiB by default), --list and a
# full decode, read from a file, from a pipe, and as an archive's member (gzip-compressed
# through a pipe, and a member of a tar file), against the bound of 64 MB.
# Usage: cmake/bench-memory.sh [BUILD_DIR] [MIB]   (default build, 2048)
# APTX_MEMORY_MODES="list" runs the --list runs alone (default "list decode").
# Needs the tests' support and the benchmarks built: -DAPTX_BUILD_TESTS=ON -DAPTX_BUILD_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-2048}
bound_kib=$((64 * 1000 * 1000 / 1024)) # 64 MB
gen=$build/bin/aptx_capture_generator
decode=$build/bin/aptx-decode
for program in "$gen" "$decode"; do
  [[ -x $program ]] || { echo "no $program: build with tests and benchmarks on" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/aptx-bench-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$gen" "$mib" >"$work/long.btsnoop"
(cd "$work" && tar -cf long.tar long.btsnoop)
echo "capture: $(stat -c %s "$work/long.btsnoop") bytes, $mib MiB asked for"

failed=0
# label, then a shell command whose last process is aptx-decode: its peak RSS in KiB, and its
# wall time.
measure() {
  local label=$1 command=$2 kib wall
  rm -rf "$work/out" && mkdir "$work/out"
  if ! (cd "$work" && bash -c "set -o pipefail; $command" 2>"$work/stderr"); then
    echo "$label: failed: $(tail -n 3 "$work/stderr")"
    failed=1
    return
  fi
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  printf '%-32s %8d KiB peak RSS, %8s%s\n' "$label" "$kib" "$wall" \
    "$([[ $kib -le $bound_kib ]] && echo "" || echo "  OVER the bound of 64 MB")"
  [[ $kib -le $bound_kib ]] || failed=1
}
T="/usr/bin/time -v -o $work/time"
D=$(readlink -f "$decode")
G=$(readlink -f "$gen")
for mode in ${APTX_MEMORY_MODES:-list decode}; do
  if [[ $mode == list ]]; then args="--list -q"; else args="-q --raw -o out"; fi
  measure "$mode, file" "$T $D $args long.btsnoop >/dev/null"
  measure "$mode, pipe" "$G $mib | $T $D $args - >/dev/null"
  measure "$mode, gzip through a pipe" "$G $mib | gzip -1 | $T $D $args - >/dev/null"
  measure "$mode, tar member" "$T $D $args long.tar >/dev/null"
done
exit $failed
