#!/usr/bin/env bash
# Every benchmark in one run (installing what is missing), each printing its own table:
#   1. the plug-in against bare libfreeaptx, built against the system's library (build/)
#   2. each build of libfreeaptx that a bundled plug-in carries, against bare system libfreeaptx
#      in the same process (build-bundled/)
#   3. the Windows DLL under Wine, against bare system libfreeaptx on Linux over the same payloads
#   4. the whole aptx-decode process against ffmpeg's, for both Linux builds
#   5. what each of our patches to the bundled libfreeaptx is worth (cmake/bench-patches.sh)
# APTX_BENCH picks some of them (default "plugin builds windows cli patches"). Arguments go to the
# first benchmark program, e.g. --benchmark_filter=paired.
set -euo pipefail
cd "$(dirname "$0")/.."
parts=${APTX_BENCH:-"plugin builds windows cli patches"}
want() { [[ " $parts " == *" $1 "* ]]; }
jobs=${APTX_JOBS:-$(nproc)}
deps=(build test)
want windows && deps+=(windows)
want cli && deps+=(bench)
cmake/deps.sh "${deps[@]}"

cmake --preset default -DAPTX_BUILD_BENCH=ON -DAPTX_BUILD_TESTS=ON >/dev/null
cmake --build --preset default -j "$jobs"
if want plugin; then
  build/bin/aptx_bench "$@"
fi
if want builds || want windows || want cli || want patches; then
  cmake -S . -B build-bundled -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPTX_FREEAPTX=bundled \
    -DAPTX_BUILD_BENCH=ON >/dev/null
  cmake --build build-bundled -j "$jobs"
fi
fixture=build/bench-fixtures/aptx-clean.fixture
mkdir -p build/bench-fixtures
build/bin/aptx_make_windows_fixtures build/bench-fixtures >/dev/null
if want builds || want windows; then
  printf '\n'
  build-bundled/bin/aptx_bench_builds "$fixture"
fi
if want windows; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1 || true
  mkdir -p build-windows/bench && cp build-windows/bin/aptx.dll build-windows/bench/
  (cd build-windows/bin && wine ./aptx_windows_bench.exe ../bench/aptx.dll "../../$fixture")
fi
if want cli; then
  printf '\n'
  cmake/bench-cli.sh build
  cmake/bench-cli.sh build-bundled
fi
if want patches; then
  printf '\n'
  cmake/bench-patches.sh build-bundled
fi
