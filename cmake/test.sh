#!/usr/bin/env bash
# Builds and runs every test: installs what is missing (Debian 12), then
#   unit      the release build's whole suite through CTest (corpus replays included)
#   abi       the plug-in's ABI (its records and exports, read by abidw from a RelWithDebInfo
#             build) against the baseline in abi/aptx.abi: any change fails (cmake/abi.sh)
#   asan      the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan      the multi-stream tests under ThreadSanitizer
#   valgrind  the plug-in tests under valgrind memcheck: no errors, no leaks
#   fuzz      each libFuzzer target for APTX_FUZZ_SECONDS (default 60) under ASan and UBSan
#   windows   the DLL cross-built with MinGW-w64, loaded by a Windows test host under Wine and
#             checked bit-exact against the release build's output; aptx-decode.exe reading
#             captures of every format and packing as the release build reads them
#   bundled   the suite again with libfreeaptx compiled into the plug-in (APTX_FREEAPTX=bundled):
#             every test on the build this processor takes, each build against the others, and
#             each patched build against the system library over the whole corpus; then the
#             plug-in once more with the Makefile generator in parallel
#   nehalem   the bundled build's plug-in tests under qemu-x86_64 -cpu Nehalem, a processor
#             without AVX2: the plug-in must take the baseline build there, with the same samples;
#             and its build-choice tests under -cpu Haswell,-fma, AVX2 without FMA, which the AVX2
#             build needs too: the baseline build again
#   openaptx  the suite again with the plug-in built against libopenaptx instead of libfreeaptx
#   package   the Debian packages (built twice in two folders and compared, lintian, unpacked
#             and run), an install tree moved to another prefix, and the Windows zip (made
#             twice and compared, unpacked, its README's examples and tests run under Wine)
#   coverage  the suite in a gcov build, and a report of line and branch coverage of the plug-in
#             (aptx/) and of the capture reader; a report only, no threshold
# APTX_STAGES picks some of them (default: all, in that order).
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${APTX_FUZZ_SECONDS:-60}
jobs=${APTX_JOBS:-$(nproc)}
all="unit abi asan tsan valgrind fuzz windows bundled nehalem openaptx package coverage"
# The coverage report is a report, and no test: with fewer than 4 jobs the rest takes about an
# hour, so there it is left out unless asked for by name.
if [[ -z "${APTX_STAGES:-}" ]] && ((jobs < 4)); then
  all=${all% coverage}
  echo "test.sh: $jobs jobs: the coverage report left out (APTX_STAGES=coverage makes it)"
fi
stages=${APTX_STAGES:-$all}
werror=()
[[ -n "${CI:-}" ]] && werror=(-DAPTX_WARNINGS_AS_ERRORS=ON)
# Several stages build the same sources with the same flags in folders of their own: through
# ccache, kept in build-ccache/, each object compiles once.
launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$PWD/cmake/ccache-launch.sh"
  -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/cmake/ccache-launch.sh")

want() { [[ " $stages " == *" $1 "* ]]; }
step() { printf '\n== %s (%s)\n' "$*" "$(date +%T)"; }
build() { # preset, extra configure arguments...
  local preset=$1 through=("${launcher[@]}")
  shift
  # Not the cross build, whose zip must come out byte for byte as it does from another folder
  # without ccache: ccache names the sources by relative paths, which the binaries keep.
  [[ $preset == windows ]] && through=()
  cmake --preset "$preset" "${werror[@]}" "${through[@]}" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

build_in() { # folder, configure arguments...: a release build of its own
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPTX_BUILD_BENCH=OFF "$@" \
    "${werror[@]}" "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The long soaks of aptx-decode's timing (ten-minute streams, three thousand streams, the fuzz
# corpus drawn): they test the tool's own logic, which a build of the plug-in against another
# libfreeaptx build does not change, so the suites run again for such a build leave them out.
soaks='SteadyStream|DecodesThreeThousandStreams|ReplaysTheFuzzCorpusWithinItsBounds'
export APTX_SOAKS=$soaks

suite_in() { # folder, configure arguments...: a release build of its own and its whole suite
  build_in "$@"
  (cd "$1" && ctest -j "$jobs" --output-on-failure --no-tests=error -E "$soaks")
}

deps=(build test)
want unit && deps+=(capture)
want abi && deps+=(abi)
want fuzz && deps+=(fuzz)
want valgrind && deps+=(valgrind)
want windows && deps+=(windows)
want bundled && deps+=(bundled capture)
want nehalem && deps+=(nehalem capture)
want openaptx && deps+=(openaptx)
want package && deps+=(package windows)
want coverage && deps+=(coverage capture)
cmake/deps.sh "${deps[@]}"

release=(-DAPTX_BUILD_TESTS=ON -DAPTX_BUILD_BENCH=ON -DAPTX_BUILD_FUZZ=ON -DAPTX_BUILD_TOOLS=ON)
if want unit; then
  step "release build: every test"
  build default "${release[@]}"
  ctest --preset default -j "$jobs"
fi

if want abi; then
  step "the plug-in's ABI against its baseline"
  cmake/abi.sh "$jobs" "${werror[@]}"
fi

if want asan; then
  step "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
  build asan
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset asan -j "$jobs"
fi

if want tsan; then
  step "ThreadSanitizer: the multi-stream tests"
  # Only the programs that hold them: the preset's filter runs no other.
  cmake --preset tsan "${werror[@]}" "${launcher[@]}" >/dev/null
  cmake --build --preset tsan -j "$jobs" --target aptx_tests aptx_stress_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs"
fi

if want valgrind; then
  step "valgrind memcheck: the plug-in tests"
  want unit || build default "${release[@]}"
  vg=(valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible)
  # valgrind runs a program one thread at a time: the longest suite in shards, side by side, one
  # for each job, and the others beside them.
  runs=()
  for ((i = 0; i < jobs; i++)); do
    runs+=("GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i ${vg[*]} build/bin/aptx_tests --gtest_brief=1")
  done
  runs+=("${vg[*]} build/bin/aptx_dlopen_tests --gtest_brief=1"
    "${vg[*]} build/bin/aptx_stress_tests --gtest_brief=1"
    "${vg[*]} build/bin/aptx_fuzz_payloads fuzz/corpus/payloads")
  mkdir -p build/valgrind
  rm -f build/valgrind/*.log
  # Each run's output in a log of its own, shown whole when it fails.
  # shellcheck disable=SC2016
  printf '%s\n' "${runs[@]}" | nl -ba -w1 -s' ' | xargs -P "$jobs" -L1 sh -c \
    'n=$1; shift; eval "$*" >build/valgrind/$n.log 2>&1 || { cat build/valgrind/$n.log; echo "valgrind: run $n failed: $*" >&2; exit 1; }' sh ||
    exit 1
  echo "valgrind: $((${#runs[@]})) runs, no errors, no leaks"
fi

if want fuzz; then
  step "libFuzzer, ${fuzz_seconds} s per target"
  build fuzz
  # One target a job, side by side: each is one process for its whole time.
  fuzz_one() { # target
    local target=$1 work=build-fuzz/corpus-$1 artifacts=build-fuzz/artifacts-$1
    mkdir -p "$work" "$artifacts"
    # Mutation sequences grow long only when the length limit lets them.
    local max_len=()
    [[ $target == mutations ]] && max_len=(-max_len=1024)
    if ! build-fuzz/bin/aptx_fuzz_$target -max_total_time="$fuzz_seconds" "${max_len[@]}" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$target" 2>build-fuzz/fuzz-$target.log; then
      tail -n 40 build-fuzz/fuzz-$target.log
      echo "fuzz target '$target' found a fault: see $artifacts/, and keep the input in fuzz/corpus/$target/" >&2
      return 1
    fi
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build-fuzz/fuzz-$target.log)
    echo "fuzz $target: $runs executions in ${fuzz_seconds} s, corpus $(ls "$work" | wc -l) inputs, no fault"
  }
  export -f fuzz_one
  export fuzz_seconds
  printf '%s\n' config payloads mutations capture archive | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}' ||
    exit 1
fi

if want windows; then
  step "Windows DLL under Wine"
  want unit || want valgrind || build default "${release[@]}"
  build windows
  mkdir -p build-windows/fixtures/captures
  build/bin/aptx_make_windows_fixtures build-windows/fixtures
  # The captures that aptx-decode.exe must read as this build does, and what this build made of them.
  mv build-windows/fixtures/two-links*.btsnoop build-windows/fixtures/captures/
  sh tests/windows/capture_runs.sh make build-windows/fixtures/captures build/bin/aptx-decode
  # A Wine prefix of the tests' own, so that ~/.wine is left alone.
  export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1 || true
  ctest --preset windows
fi

if want bundled; then
  step "libfreeaptx linked in: every test"
  suite_in build-bundled -DAPTX_FREEAPTX=bundled
  step "the bundled plug-in again with the Makefile generator, in parallel"
  # Each trained object has one rule: a second copy of it in another target would run the
  # training twice at once, into the same object.
  mk=build-bundled-make
  cmake -S . -B "$mk" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DAPTX_FREEAPTX=bundled \
    -DAPTX_BUILD_TESTS=OFF -DAPTX_BUILD_BENCH=OFF -DAPTX_BUILD_FUZZ=OFF "${werror[@]}" >/dev/null
  cmake --build "$mk" --target aptx_plugin -j "$jobs" >"$mk/build.log" 2>&1 ||
    { tail -n 30 "$mk/build.log"; exit 1; }
  trained=$(grep -c 'a training run, then compiled' "$mk/build.log" || true)
  objects=$(find "$mk/_deps" -path '*/pgo-*/freeaptx.o' | wc -l)
  [[ $trained == "$objects" ]] ||
    { echo "bundled (Makefiles): $trained training runs for $objects trained objects" >&2; exit 1; }
  echo "bundled (Makefiles): built with -j $jobs, each of $objects trained objects trained once"
fi

if want nehalem; then
  step "the bundled build's plug-in tests on a processor without AVX2 (qemu-x86_64 -cpu Nehalem)"
  want bundled || build_in build-bundled -DAPTX_FREEAPTX=bundled
  log=build-bundled/nehalem.log
  : >"$log"
  for t in aptx_variant_tests aptx_tests aptx_dlopen_tests; do
    qemu-x86_64 -cpu Nehalem "build-bundled/bin/$t" --gtest_brief=1 | tee -a "$log"
  done
  grep -q "the plug-in took the baseline build" "$log" ||
    { echo "nehalem: the plug-in did not take the baseline build" >&2; exit 1; }
  grep -q "skipped: the avx2 build" "$log" ||
    { echo "nehalem: the AVX2 build was not skipped" >&2; exit 1; }
  echo "nehalem: the baseline build taken, the AVX2 build skipped, every plug-in test passed"
  log=build-bundled/haswell-no-fma.log
  qemu-x86_64 -cpu Haswell,-fma build-bundled/bin/aptx_variant_tests --gtest_brief=1 2>/dev/null |
    tee "$log"
  grep -q "the plug-in took the baseline build" "$log" && grep -q "skipped: the avx2 build" "$log" ||
    { echo "AVX2 without FMA: the plug-in did not take the baseline build" >&2; exit 1; }
  echo "AVX2 without FMA: the baseline build taken, the AVX2 build skipped"
fi

if want openaptx; then
  step "built against libopenaptx: every test"
  suite_in build-openaptx -DAPTX_BACKEND=openaptx
fi

if want package; then
  step "packages"
  want unit || want valgrind || want windows || build default "${release[@]}"
  want windows || build windows
  cmake/test-packages.sh "$jobs" "${werror[@]}"
fi

if want coverage; then
  step "coverage"
  build coverage
  ctest --preset coverage -j "$jobs" >/dev/null
  report() { # what, filters...
    printf '\n%s\n' "$1"
    shift
    local filters=()
    for f in "$@"; do filters+=(--filter "$f"); done
    gcovr -r . --object-directory build-coverage "${filters[@]}" --exclude-unreachable-branches \
      --exclude-throw-branches --gcov-ignore-parse-errors --txt - | sed -n '/^File/,$p'
    gcovr -r . --object-directory build-coverage "${filters[@]}" --exclude-unreachable-branches \
      --exclude-throw-branches --gcov-ignore-parse-errors --branches --txt - | tail -n 2
  }
  report "the plug-in (lines, then branches)" 'aptx/'
  report "the capture reader, the whole library (lines, then branches)" 'host/cli/capture/'
fi

step "all stages passed: $stages"
