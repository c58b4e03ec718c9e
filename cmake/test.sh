#!/usr/bin/env bash
# Builds and runs every test: installs what is missing (Debian 12), then the release build's
# suite through CTest. Stages can be picked with APTX_STAGES (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=${APTX_STAGES:-"unit"}
jobs=${APTX_JOBS:-$(nproc)}
werror=()
[[ -n "${CI:-}" ]] && werror=(-DAPTX_WARNINGS_AS_ERRORS=ON)

want() { [[ " $stages " == *" $1 "* ]]; }
step() { printf '\n== %s\n' "$*"; }

deps=(build test)
cmake/deps.sh "${deps[@]}"

if want unit; then
  step "release build and tests"
  cmake --preset default "${werror[@]}" -DAPTX_BUILD_TESTS=ON -DAPTX_BUILD_BENCH=ON -DAPTX_BUILD_FUZZ=ON >/dev/null
  cmake --build --preset default -j "$jobs"
  ctest --preset default -j "$jobs"
fi
