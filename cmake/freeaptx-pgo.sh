#!/usr/bin/env bash
# Compiles a bundled build of libfreeaptx with a profile of its own: first instrumented, then run
# on a generated signal (cmake/freeaptx-train.c), then again with that profile, to the same
# object so that the compiler finds it. A Windows build's training runs under Wine (RUNNER
# wine, in the Wine prefix APTX_WINEPREFIX, the build tree's own, which its tests use too). Where the training cannot run (no Wine,
# a processor without the build's instructions), the build is compiled without a profile, and
# says so.
# Usage: cmake/freeaptx-pgo.sh OBJECT TRAINER PREFIX RUNNER CC COMPILE_ARGUMENTS...
#        (RUNNER: - to run the trainer as it is, or wine)
set -euo pipefail
object=$1 trainer=$2 prefix=$3 runner=$4 cc=$5
shift 5
dir=$(dirname "$object")
mkdir -p "$dir"
rm -f "$dir"/*.gcda
"$cc" "$@" -fprofile-generate -fprofile-update=single -c -o "$object"
run=("$dir/train")
if [[ $runner == wine ]]; then
  "$cc" -O2 -std=gnu99 "-DTRAIN_PREFIX=$prefix" "$trainer" "$object" -fprofile-generate -static \
    -o "$dir/train.exe"
  export WINEPREFIX=${APTX_WINEPREFIX:?the Wine prefix to train in} WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  run=(wine "$dir/train.exe")
else
  "$cc" -O2 -std=gnu99 "-DTRAIN_PREFIX=$prefix" "$trainer" "$object" -fprofile-generate -o "$dir/train"
fi
use=(-fprofile-use -fprofile-partial-training -Wno-missing-profile)
if ! (cd "$dir" && "${run[@]}" >/dev/null 2>&1) || [[ ! -f ${object%.*}.gcda ]]; then
  echo "libfreeaptx ($prefix): the training did not run here, built without a profile" >&2
  use=()
fi
"$cc" "$@" "${use[@]}" -c -o "$object"
