#!/usr/bin/env bash
# The abi stage of cmake/test.sh: the plug-in's ABI (the header's records and the four exports,
# as abidw reads them from a RelWithDebInfo build's debug information) against the baseline
# committed in abi/aptx.abi. Any change fails, compatible or not: changing the ABI on purpose is
# `cmake/abi.sh JOBS --update` and the new baseline in the same commit as the change.
# Usage: cmake/abi.sh JOBS [--update] [configure arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$1
shift
update=0
if [[ "${1:-}" == --update ]]; then
  update=1
  shift
fi
build=build-abi baseline=abi/aptx.abi
# The source folder mapped to ".", so that the baseline names no checkout.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPTX_BUILD_TESTS=OFF \
  -DAPTX_BUILD_TOOLS=OFF -DAPTX_BUILD_FUZZ=OFF -DAPTX_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=-ffile-prefix-map=$PWD=." "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$PWD=." "$@" >/dev/null
cmake --build "$build" -j "$jobs" --target aptx_plugin >/dev/null
public=(--headers-dir include --drop-private-types --exported-interfaces-only)
if ((update)); then
  abidw "${public[@]}" --no-show-locs --no-corpus-path --no-comp-dir-path --drop-undefined-syms \
    "$build/bin/aptx.so" >"$baseline"
  echo "abi: $baseline written; commit it with the change that made it"
  exit 0
fi
rc=0
# No header filter on this side: it would count the standard typedefs (uint8_t and the like) as
# private and hide a member's change from one to another. The baseline holds only the public.
abidiff --exported-interfaces-only --no-show-locs "$baseline" "$build/bin/aptx.so" >"$build/abidiff.txt" 2>&1 || rc=$?
if ((rc != 0)); then
  cat "$build/abidiff.txt" >&2
  echo "abi: the plug-in's ABI is not $baseline's (abidiff exit $rc). If that is on purpose," \
    "run cmake/abi.sh $jobs --update and commit the new baseline with the change." >&2
  exit 1
fi
echo "abi: the plug-in's ABI is the baseline's ($baseline): the same records and exports"
