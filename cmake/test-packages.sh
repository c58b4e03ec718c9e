#!/usr/bin/env bash
# The package stage of cmake/test.sh: the Debian packages (built twice, in two folders, and
# compared byte for byte; lintian; unpacked and run), the suite built with their flags, an
# install tree moved to another prefix and the Windows zip (made twice and from two folders and
# compared; unpacked, checked, its README's examples and the Windows tests run under Wine).
# Needs the release build in build/ and the cross build's configuration; builds the rest.
# Usage: cmake/test-packages.sh JOBS [configure arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$1
shift
configure=("$@")
version=$(sed -n 's/^project(aptx_plugin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { printf 'package: %s\n' "$*" >&2; exit 1; }
expect() { # what, text wanted, text
  grep -qF -- "$2" <<<"$3" || fail "$1: no \"$2\" in:"$'\n'"$3"
}

debs() { # source folder: the Debian packages from its package preset
  (cd "$1" && cmake --preset package "${configure[@]}" >/dev/null &&
    cmake --build --preset package -j "$jobs" >/dev/null &&
    cmake --build --preset package --target packages >/dev/null)
}
debs .
# The whole suite built with the packages' flags too: a fortified call that would abort, or a
# plug-in rule that the flags would break, shows here.
cmake -S . -B build-hardened -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPTX_DPKG_BUILDFLAGS=ON \
  -DAPTX_BUILD_TESTS=ON -DAPTX_BUILD_BENCH=OFF -DAPTX_BUILD_FUZZ=ON "${configure[@]}" >/dev/null
cmake --build build-hardened -j "$jobs" >/dev/null
(cd build-hardened && ctest -j "$jobs" --output-on-failure >"$scratch/hardened.log" 2>&1) || {
  cat "$scratch/hardened.log" >&2
  fail "the suite fails when built with dpkg-buildflags' flags"
}
echo "package: with dpkg-buildflags' flags, $(grep -o '[0-9]*% tests passed.*' "$scratch/hardened.log")"
runtime=aptx-plugin_${version}_$arch.deb dev=aptx-plugin-dev_${version}_all.deb
epoch=$(cat build-package/packaging/source-date-epoch)
if git rev-parse --git-dir >/dev/null 2>&1; then
  [[ "$epoch" == "$(git log -1 --format=%ct)" ]] || fail "the packages' date $epoch is not the last commit's"
fi

# The same tree once more, elsewhere and later, under another umask and time zone, dated by
# SOURCE_DATE_EPOCH instead of by git.
copy=$scratch/elsewhere/aptx-plugin-src
mkdir -p "$copy"
git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
  [[ -e "$f" ]] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$copy"
(umask 0027 && export TZ=Pacific/Chatham SOURCE_DATE_EPOCH=$epoch && debs "$copy")
for f in "$runtime" "$dev"; do
  cmp -s "build-package/packages/$f" "$copy/build-package/packages/$f" || {
    diff <(dpkg-deb -c "build-package/packages/$f") <(dpkg-deb -c "$copy/build-package/packages/$f") >&2 || true
    fail "$f differs between two builds of one tree in two folders"
  }
done
echo "package: two builds in two folders give byte-identical $runtime and $dev"

deb=build-package/packages/$runtime devdeb=build-package/packages/$dev
lint=$(lintian --display-info --tag-display-limit 0 "$deb" "$devdeb" 2>&1 |
  grep -vxF 'running with root privileges is not recommended!' || true)
[[ -z "$lint" ]] || fail "lintian --display-info has something to say:"$'\n'"$lint"
control=$(dpkg-deb -f "$deb")
if grep -q '^ *;' <<<"$control"; then fail "a control line starts with \";\":"$'\n'"$control"; fi
for name in btsnoop pcap pcapng aptX HD; do expect "the Description" "$name" "$(dpkg-deb -f "$deb" Description)"; done
expect "the -dev package's Depends" "aptx-plugin (= $version)" "$(dpkg-deb -f "$devdeb" Depends)"
expect "the -dev package" "./usr/include/aptx_plugin.h" "$(dpkg-deb -c "$devdeb")"
contents=$(dpkg-deb -c "$deb")
for unwanted in /usr/include/ /usr/lib/aptx-plugin/ README.md /LICENSE; do
  if grep -qF -- "$unwanted" <<<"$contents"; then fail "the runtime package carries $unwanted"; fi
done
echo "package: lintian --display-info says nothing; the Description, the -dev package and its Depends"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
plugin=$root/usr/lib/$triplet/aptx-plugin/aptx.so
[[ -f "$plugin" && -f "$root/usr/lib/$triplet/aptx-plugin/libvandrel.so" ]] ||
  fail "the plug-in and its host library are not in /usr/lib/$triplet/aptx-plugin/"
expect "unpacked .deb" "plug-in: $root/usr/lib/$triplet/aptx-plugin/aptx.so (loads, version $version)" \
  "$("$root/usr/bin/aptx-decode" --version)"
(cd "$scratch" && "$root/usr/bin/aptx-decode" -q demo -o deb-demo.wav)
[[ -s "$scratch/deb-demo.wav" ]] || fail "the unpacked aptx-decode wrote no demo"
# The hardened and stripped plug-in still keeps its own rules.
cmake -DPLUGIN="$plugin" -DREADELF=readelf -DNM=nm -P tests/check_plugin_binary.cmake >/dev/null
doc=$root/usr/share/doc/aptx-plugin
expect "the package's README" "stand-in" "$(zcat "$doc/README.gz")"
expect "the package's README" "/usr/lib/$triplet/aptx-plugin/aptx.so" "$(zcat "$doc/README.gz")"
expect "the man page's date" "\"$(date -u -d "@$epoch" +%F)\"" "$(zcat "$root/usr/share/man/man1/aptx-decode.1.gz" | head -n 1)"
expect "the changelog's date" "$(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S +0000')" "$(zcat "$doc/changelog.gz")"
echo "package: the unpacked plug-in sits in /usr/lib/$triplet/aptx-plugin/, keeps its rules, and aptx-decode runs on it"

cmake --install build --prefix "$scratch/prefix" >/dev/null
mv "$scratch/prefix" "$scratch/moved"
for f in bin/aptx-decode lib/aptx-plugin/aptx.so lib/aptx-plugin/libvandrel.so \
  include/aptx_plugin.h share/man/man1/aptx-decode.1 share/doc/aptx-plugin/README \
  share/doc/aptx-plugin/LICENSE share/bash-completion/completions/aptx-decode \
  lib/wireshark/plugins/aptx-decode.lua; do
  [[ -f "$scratch/moved/$f" ]] || fail "the install tree has no $f"
done
expect "moved install tree" "plug-in: $scratch/moved/lib/aptx-plugin/aptx.so (loads" \
  "$("$scratch/moved/bin/aptx-decode" --version)"
(cd "$scratch" && "$scratch/moved/bin/aptx-decode" -q demo -o moved-demo.wav)
echo "package: an install tree moved to another prefix runs"

MANWIDTH=80 man --warnings -l build/doc/aptx-decode.1 2>"$scratch/man.err" >/dev/null
[[ ! -s "$scratch/man.err" ]] || fail "man --warnings: $(cat "$scratch/man.err")"

zip=$PWD/build-windows/packages/aptx-plugin-${version}-win64.zip
cmake --build --preset windows --target packages >/dev/null
cp "$zip" "$scratch/first.zip"
sleep 1
cmake --build --preset windows --target packages >/dev/null
cmp -s "$zip" "$scratch/first.zip" || fail "the zip differs between two runs on one build"
# And the cross build of the tree's copy, in its own folder, from the same libfreeaptx source
# (copied into its build folder, as its fetch would put it there).
mkdir -p "$copy/build-windows/_deps/libfreeaptx"
cp -a build-windows/_deps/libfreeaptx/libfreeaptx{-*,_*.dsc} "$copy/build-windows/_deps/libfreeaptx/"
# The archive reader as this build made it from Debian's sources, rather than built again.
archive_prefix=$PWD/build-windows/_deps/windows-archive/prefix
(cd "$copy" && export SOURCE_DATE_EPOCH=$epoch &&
  cmake --preset windows -DAPTX_BUILD_TESTS=OFF -DAPTX_BUILD_BENCH=OFF "${configure[@]}" \
    -DAPTX_WINDOWS_ARCHIVE_PREFIX="$archive_prefix" >/dev/null &&
  cmake --build --preset windows -j "$jobs" >/dev/null &&
  cmake --build --preset windows --target packages >/dev/null)
cmp -s "$zip" "$copy/build-windows/packages/${zip##*/}" || {
  diff <(unzip -lv "$zip") <(unzip -lv "$copy/build-windows/packages/${zip##*/}") >&2 || true
  fail "the zip differs between two cross builds in two folders"
}
unpacked=$scratch/zip
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$zip")
for f in aptx.dll LICENSE THIRD-PARTY-NOTICES.txt README.txt tools/aptx-decode.exe tools/libvandrel.dll; do
  [[ -f "$unpacked/$f" ]] || fail "the zip has no $f"
done
expect "zip notice" "GNU LESSER GENERAL PUBLIC LICENSE" "$(cat "$unpacked/THIRD-PARTY-NOTICES.txt")"
for f in aptx.dll tools/aptx-decode.exe tools/libvandrel.dll; do
  debug=$(x86_64-w64-mingw32-objdump -h "$unpacked/$f" | grep -c '\.debug' || true)
  [[ "$debug" == 0 ]] || fail "the zip's $f has $debug debug sections"
done
for f in LICENSE THIRD-PARTY-NOTICES.txt README.txt; do
  lf=$(grep -c -v $'\r$' "$unpacked/$f" || true)
  [[ "$lf" == 0 ]] || fail "the zip's $f has $lf lines without CRLF"
done
echo "package: the zip is the same twice and from two folders; its binaries carry no debug sections, its texts CRLF"

mkdir -p build-windows/fixtures
build/bin/aptx_make_windows_fixtures build-windows/fixtures >/dev/null
export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[[ -f "$WINEPREFIX/system.reg" ]] || wineboot -i >/dev/null 2>&1 || true
# README.txt's examples, each run through cmd from the folder it names (the zip's top), with a
# raw aptX HD stream for the one that decodes call.aptxhd.
sox -n -t raw -r 48000 -e signed -b 24 -c 2 -L - synth 2 sine 440 | freeaptxenc --hd >"$unpacked/call.aptxhd"
mapfile -t examples < <(tr -d '\r' <"$unpacked/README.txt" | sed -n 's/^    \(tools\\aptx-decode\.exe .*\)$/\1/p')
((${#examples[@]} >= 3)) || fail "README.txt shows ${#examples[@]} examples; want its three"
for example in "${examples[@]}"; do
  out=$(cd "$unpacked" && wine cmd /c "$example" 2>&1) || fail "README.txt's \"$example\" fails:"$'\n'"$out"
  if [[ "$example" =~ -o\ ([^ ]+) ]]; then
    [[ "$(head -c 4 "$unpacked/${BASH_REMATCH[1]}" 2>/dev/null)" == RIFF ]] ||
      fail "README.txt's \"$example\" wrote no WAV ${BASH_REMATCH[1]}"
  fi
  if [[ "$example" == *--version* ]]; then expect "README.txt's \"$example\"" "aptx.dll (loads, version $version)" "$out"; fi
done
echo "package: README.txt's ${#examples[@]} examples run under Wine from the zip's folder"
wine build-windows/bin/aptx_windows_tests.exe "$unpacked/aptx.dll" build-windows/fixtures \
  "$unpacked/tools/aptx-decode.exe" --gtest_brief=1
echo "package: the zip's aptx.dll and tools/aptx-decode.exe pass the Windows tests"
