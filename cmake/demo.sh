#!/usr/bin/env bash
# Builds the plug-in and aptx-decode (installing what is missing), then runs the demo, which
# writes demo.wav to the current folder.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
"$src/cmake/deps.sh" build
cmake -S "$src" --preset default -DAPTX_BUILD_TESTS=OFF -DAPTX_BUILD_BENCH=OFF -DAPTX_BUILD_FUZZ=OFF -DAPTX_BUILD_TOOLS=ON >/dev/null
cmake --build "$src/build" --target aptx_decode -j "${APTX_JOBS:-$(nproc)}"
exec "$src/build/bin/aptx-decode" demo "$@"
