#!/usr/bin/env bash
# Compiles a bundled build of libfreeaptx with a profile of its own: first instrumented, then run
# on a generated signal (cmake/freeaptx-train.c), then again with that profile, to the same
# object so that the compiler finds it. Where the training cannot run (a processor without the
# build's instructions), the build is compiled without a profile, and says so.
# Usage: cmake/freeaptx-pgo.sh OBJECT TRAINER PREFIX CC COMPILE_ARGUMENTS...
set -euo pipefail
object=$1 trainer=$2 prefix=$3 cc=$4
shift 4
dir=$(dirname "$object")
mkdir -p "$dir"
rm -f "$dir"/*.gcda
"$cc" "$@" -fprofile-generate -fprofile-update=single -c -o "$object"
"$cc" -O2 -std=gnu99 "-DTRAIN_PREFIX=$prefix" "$trainer" "$object" -fprofile-generate -o "$dir/train"
use=(-fprofile-use -fprofile-partial-training -Wno-missing-profile)
if ! (cd "$dir" && ./train); then
  echo "libfreeaptx ($prefix): the training did not run here, built without a profile" >&2
  use=()
fi
"$cc" "$@" "${use[@]}" -c -o "$object"
