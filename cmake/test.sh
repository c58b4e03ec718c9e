#!/usr/bin/env bash
# Builds and runs every test: installs what is missing (Debian 12), then
#   unit      the release build's whole suite through CTest (corpus replays included)
#   asan      the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan      the multi-stream tests under ThreadSanitizer
#   valgrind  the plug-in tests under valgrind memcheck: no errors, no leaks
#   fuzz      each libFuzzer target for APTX_FUZZ_SECONDS (default 60) under ASan and UBSan
#   windows   the DLL cross-built with MinGW-w64, loaded by a Windows test host under Wine and
#             checked bit-exact against the release build's output
#   bundled   the suite again with libfreeaptx compiled into the plug-in (APTX_FREEAPTX=bundled):
#             every test on the build this processor takes, each build against the others, and
#             each patched build against the system library over the whole corpus
#   openaptx  the suite again with the plug-in built against libopenaptx instead of libfreeaptx
#   package   the Debian package (unpacked, run, lintian), an install tree moved to another
#             prefix, and the Windows zip unpacked and checked under Wine
#   coverage  the suite in a gcov build, and a report of line and branch coverage of the plug-in
#             (aptx/) and of the capture reader; a report only, no threshold
# APTX_STAGES picks some of them (default: all, in that order).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=${APTX_STAGES:-"unit asan tsan valgrind fuzz windows bundled openaptx package coverage"}
fuzz_seconds=${APTX_FUZZ_SECONDS:-60}
jobs=${APTX_JOBS:-$(nproc)}
werror=()
[[ -n "${CI:-}" ]] && werror=(-DAPTX_WARNINGS_AS_ERRORS=ON)

want() { [[ " $stages " == *" $1 "* ]]; }
step() { printf '\n== %s\n' "$*"; }
build() { # preset, extra configure arguments...
  local preset=$1
  shift
  cmake --preset "$preset" "${werror[@]}" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

suite_in() { # folder, configure arguments...: a release build of its own and its whole suite
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPTX_BUILD_BENCH=OFF "$@" \
    "${werror[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure)
}

deps=(build test)
want unit && deps+=(capture)
want fuzz && deps+=(fuzz)
want valgrind && deps+=(valgrind)
want windows && deps+=(windows)
want bundled && deps+=(bundled capture)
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

if want asan; then
  step "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
  build asan
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset asan -j "$jobs"
fi

if want tsan; then
  step "ThreadSanitizer: the multi-stream tests"
  build tsan
  TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs"
fi

if want valgrind; then
  step "valgrind memcheck: the plug-in tests"
  want unit || build default "${release[@]}"
  vg=(valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible)
  "${vg[@]}" build/bin/aptx_tests --gtest_brief=1
  "${vg[@]}" build/bin/aptx_dlopen_tests --gtest_brief=1
  "${vg[@]}" build/bin/aptx_stress_tests --gtest_brief=1
  "${vg[@]}" build/bin/aptx_fuzz_payloads fuzz/corpus/payloads
  echo "valgrind: no errors, no leaks"
fi

if want fuzz; then
  step "libFuzzer, ${fuzz_seconds} s per target"
  build fuzz
  for target in config payloads mutations capture; do
    work=build-fuzz/corpus-$target artifacts=build-fuzz/artifacts-$target
    mkdir -p "$work" "$artifacts"
    if ! build-fuzz/bin/aptx_fuzz_$target -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$target" 2>build-fuzz/fuzz-$target.log; then
      tail -n 40 build-fuzz/fuzz-$target.log
      echo "fuzz target '$target' found a fault: see $artifacts/, and keep the input in fuzz/corpus/$target/" >&2
      exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build-fuzz/fuzz-$target.log)
    echo "fuzz $target: $runs executions in ${fuzz_seconds} s, corpus $(ls "$work" | wc -l) inputs, no fault"
  done
fi

if want windows; then
  step "Windows DLL under Wine"
  want unit || want valgrind || build default "${release[@]}"
  build windows
  mkdir -p build-windows/fixtures
  build/bin/aptx_make_windows_fixtures build-windows/fixtures
  # A Wine prefix of the tests' own, so that ~/.wine is left alone.
  export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1 || true
  ctest --preset windows
fi

if want bundled; then
  step "libfreeaptx linked in: every test"
  suite_in build-bundled -DAPTX_FREEAPTX=bundled
fi

if want openaptx; then
  step "built against libopenaptx: every test"
  suite_in build-openaptx -DAPTX_BACKEND=openaptx
fi

if want package; then
  step "packages"
  want unit || want valgrind || want windows || build default "${release[@]}"
  version=$(sed -n 's/^project(aptx_plugin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  expect() { # what, pattern, text
    grep -qF -- "$2" <<<"$3" || { printf 'package: %s: no "%s" in:\n%s\n' "$1" "$2" "$3" >&2; exit 1; }
  }

  (cd build && cpack -G DEB >/dev/null)
  deb=build/packages/aptx-plugin_${version}_amd64.deb
  dpkg-deb -x "$deb" "$scratch/root"
  root=$scratch/root
  expect "unpacked .deb" "plug-in: $root/usr/bin/../lib/aptx-plugin/aptx.so (loads, version $version)" \
    "$("$root/usr/bin/aptx-decode" --version)"
  (cd "$scratch" && "$root/usr/bin/aptx-decode" -q demo -o deb-demo.wav)
  [[ -s "$scratch/deb-demo.wav" ]]
  lintian --fail-on error --tag-display-limit 0 "$deb"
  echo "package: $deb unpacked, its aptx-decode ran its demo on its own plug-in; lintian: no errors"

  cmake --install build --prefix "$scratch/prefix" >/dev/null
  mv "$scratch/prefix" "$scratch/moved"
  for f in bin/aptx-decode lib/aptx-plugin/aptx.so lib/aptx-plugin/libvandrel.so \
    include/aptx_plugin.h share/man/man1/aptx-decode.1 share/doc/aptx-plugin/README.md \
    share/doc/aptx-plugin/LICENSE; do
    [[ -f "$scratch/moved/$f" ]] || { echo "package: the install tree has no $f" >&2; exit 1; }
  done
  expect "moved install tree" "plug-in: $scratch/moved/bin/../lib/aptx-plugin/aptx.so (loads" \
    "$("$scratch/moved/bin/aptx-decode" --version)"
  (cd "$scratch" && "$scratch/moved/bin/aptx-decode" -q demo -o moved-demo.wav)
  echo "package: an install tree moved to another prefix runs"

  MANWIDTH=80 man --warnings -l build/doc/aptx-decode.1 2>"$scratch/man.err" >/dev/null
  [[ ! -s "$scratch/man.err" ]] || { cat "$scratch/man.err" >&2; exit 1; }

  want windows || build windows
  (cd build-windows && cpack >/dev/null)
  mkdir -p "$scratch/zip"
  zip=$PWD/build-windows/packages/aptx-plugin-${version}-win64.zip
  (cd "$scratch/zip" && cmake -E tar xf "$zip")
  for f in aptx.dll LICENSE THIRD-PARTY-NOTICES.txt README.txt tools/aptx-decode.exe tools/libvandrel.dll; do
    [[ -f "$scratch/zip/$f" ]] || { echo "package: the zip has no $f" >&2; exit 1; }
  done
  expect "zip notice" "GNU LESSER GENERAL PUBLIC LICENSE" "$(cat "$scratch/zip/THIRD-PARTY-NOTICES.txt")"
  mkdir -p build-windows/fixtures
  build/bin/aptx_make_windows_fixtures build-windows/fixtures
  export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1 || true
  wine build-windows/bin/aptx_windows_tests.exe "$scratch/zip/aptx.dll" build-windows/fixtures \
    "$scratch/zip/tools/aptx-decode.exe" --gtest_brief=1
  echo "package: the zip's aptx.dll and tools/aptx-decode.exe pass the Windows tests"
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
  report "the capture reader (lines, then branches)" 'host/cli/capture/btsnoop\.cpp' 'host/cli/capture/pcap_reader\.cpp' \
    'host/cli/capture/hci_acl\.cpp' 'host/cli/capture/l2cap_channels\.cpp' 'host/cli/capture/avdtp_signalling\.cpp' \
    'host/cli/capture/a2dp_media\.cpp' 'host/cli/capture/capture_notes\.cpp' 'host/cli/capture/capture_analyzer\.cpp'
fi

step "all stages passed: $stages"
