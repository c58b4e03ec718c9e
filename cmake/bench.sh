#!/usr/bin/env bash
# Builds the release benchmarks (installing what is missing) and prints their table.
# Arguments go to the benchmark program, e.g. --benchmark_filter=paired.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake/deps.sh build test
cmake --preset default -DAPTX_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target aptx_bench -j "$(nproc)"
exec build/bin/aptx_bench "$@"
