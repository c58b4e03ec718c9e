#!/usr/bin/env bash
# The package stage of cmake/test.sh: the Debian packages (built twice, in two folders, and
# compared byte for byte; lintian; hardening-check; unpacked and run), the suite built with their flags, an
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
# Without their debug information, which changes no code and is most of their build's time; and
# without the soaks of the tool's timing, which the flags do not change either.
cmake -S . -B build-hardened -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPTX_DPKG_BUILDFLAGS=ON \
  "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG -g0" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g0" \
  -DAPTX_BUILD_TESTS=ON -DAPTX_BUILD_BENCH=OFF -DAPTX_BUILD_FUZZ=ON "${configure[@]}" >/dev/null
cmake --build build-hardened -j "$jobs" >/dev/null
(cd build-hardened && ctest -j "$jobs" --output-on-failure -E "${APTX_SOAKS:-^$}" \
  >"$scratch/hardened.log" 2>&1) || {
  cat "$scratch/hardened.log" >&2
  fail "the suite fails when built with dpkg-buildflags' flags"
}
echo "package: with dpkg-buildflags' flags, $(grep -o '[0-9]*% tests passed.*' "$scratch/hardened.log")"
runtime=aptx-plugin_${version}_$arch.deb tool=aptx-decode_${version}_$arch.deb
dev=aptx-plugin-dev_${version}_$arch.deb
debs_made=("$runtime" "$tool" "$dev" "aptx-plugin-dbgsym_${version}_$arch.deb" "aptx-decode-dbgsym_${version}_$arch.deb")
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
for f in "${debs_made[@]}"; do
  cmp -s "build-package/packages/$f" "$copy/build-package/packages/$f" || {
    diff <(dpkg-deb -c "build-package/packages/$f") <(dpkg-deb -c "$copy/build-package/packages/$f") >&2 || true
    fail "$f differs between two builds of one tree in two folders"
  }
done
echo "package: two builds in two folders give byte-identical ${debs_made[*]}"

deb=build-package/packages/$runtime devdeb=build-package/packages/$dev tooldeb=build-package/packages/$tool
lint=$(cd build-package/packages && lintian --display-info --tag-display-limit 0 "${debs_made[@]}" 2>&1 |
  grep -vxF 'running with root privileges is not recommended!' || true)
[[ -z "$lint" ]] || fail "lintian --display-info has something to say:"$'\n'"$lint"
control=$(dpkg-deb -f "$deb")
if grep -q '^ *;' <<<"$control"; then fail "a control line starts with \";\":"$'\n'"$control"; fi
for name in btsnoop pcap pcapng aptX HD; do expect "aptx-decode's Description" "$name" "$(dpkg-deb -f "$tooldeb" Description)"; done
for f in "$deb" "$devdeb" "build-package/packages/aptx-plugin-dbgsym_${version}_$arch.deb"; do
  [[ "$(dpkg-deb -f "$f" Multi-Arch)" == same ]] || fail "${f##*/} is not Multi-Arch: same"
done
expect "the -dev package's Depends" "aptx-plugin (= $version)" "$(dpkg-deb -f "$devdeb" Depends)"
expect "aptx-decode's Depends" "aptx-plugin (= $version)" "$(dpkg-deb -f "$tooldeb" Depends)"
for f in ./usr/include/aptx_plugin.h "./usr/lib/$triplet/pkgconfig/aptx-plugin.pc" \
  "./usr/lib/$triplet/cmake/aptx-plugin/aptx-plugin-config.cmake" \
  "./usr/lib/$triplet/cmake/aptx-plugin/aptx-plugin-config-version.cmake" \
  ./usr/share/doc/aptx-plugin-dev/examples/host.c ./usr/share/doc/aptx-plugin-dev/examples/Makefile; do
  expect "the -dev package" "$f" "$(dpkg-deb -c "$devdeb")"
done
# The plug-in's package holds the plug-in and its documents, nothing of the tool's.
# Nothing in it names the architecture but its paths (Multi-Arch: same).
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort | tr '\n' ' ')
[[ "$files" == "./usr/lib/$triplet/aptx-plugin/aptx.so ./usr/share/doc/aptx-plugin/changelog.gz ./usr/share/doc/aptx-plugin/copyright " ]] ||
  fail "aptx-plugin carries more than its plug-in and its copyright and changelog: $files"
for f in ./usr/bin/aptx-decode "./usr/lib/$triplet/aptx-decode/libvandrel.so" ./usr/share/man/man1/aptx-decode.1.gz; do
  expect "aptx-decode's package" "$f" "$(dpkg-deb -c "$tooldeb")"
done
echo "package: lintian --display-info says nothing; the Descriptions, the packages' split, Depends and Multi-Arch"

# Each dbgsym package holds the debug information of its package's binaries, by build ID, and
# each binary's debug link names its file.
for p in aptx-plugin aptx-decode; do
  dbg=build-package/packages/${p}-dbgsym_${version}_$arch.deb
  dpkg-deb -x "build-package/packages/${p}_${version}_$arch.deb" "$scratch/ids-$p"
  dpkg-deb -x "$dbg" "$scratch/ids-$p"
  ids=()
  while IFS= read -r -d '' f; do
    id=$(readelf -n "$f" 2>/dev/null | sed -n 's/^ *Build ID: *//p')
    ids+=("$id")
    debug=$scratch/ids-$p/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -f "$debug" ]] || fail "${dbg##*/} has no $debug for $f"
    readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' || fail "$debug holds no debug information"
    expect "$f's debug link" "${id:2}.debug" "$(readelf --string-dump=.gnu_debuglink "$f")"
  done < <(find "$scratch/ids-$p" -path '*/usr/lib/debug' -prune -o -type f \( -name '*.so' -o -path '*/bin/*' \) -print0)
  ((${#ids[@]})) || fail "no binaries in $p"
  [[ "$(dpkg-deb -f "$dbg" Build-Ids)" == "$(printf '%s\n' "${ids[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')" ]] ||
    fail "${dbg##*/}'s Build-Ids are not its binaries'"
done
echo "package: the -dbgsym packages hold each binary's debug information under its build ID"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$tooldeb" "$root"
plugin=$root/usr/lib/$triplet/aptx-plugin/aptx.so
[[ -f "$plugin" && -f "$root/usr/lib/$triplet/aptx-decode/libvandrel.so" ]] ||
  fail "the plug-in is not in /usr/lib/$triplet/aptx-plugin/, or the stand-in not in /usr/lib/$triplet/aptx-decode/"
# hardening-check on each binary, every check but where the binary gives it nothing to find:
# the plug-in's only protectable calls (memcpy, memmove) go to heap records of sizes the
# compiler cannot know, so none is fortified; the stand-in has no array on its stack to protect;
# and aptx-decode, an executable, links Debian 12's crti.o and crtn.o, which carry no
# control-flow protection marks (stack clash protection shows as "unknown" where no frame is
# large enough to probe). That the flags reached every binary, the debug information's record of
# its compiler flags shows.
standin=$root/usr/lib/$triplet/aptx-decode/libvandrel.so
for check in "$plugin|--nofortify" "$standin|--nostackprotector" "$root/usr/bin/aptx-decode|--nocfprotection"; do
  binary=${check%%|*}
  report=$(hardening-check "${check#*|}" "$binary" 2>&1) || fail "hardening-check ${check#*|}:"$'\n'"$report"
  id=$(readelf -n "$binary" 2>/dev/null | sed -n 's/^ *Build ID: *//p')
  producers=$(cd "$scratch" && for d in ids-*/usr/lib/debug/.build-id/"${id:0:2}/${id:2}.debug"; do
    [[ -f "$d" ]] && readelf -z --debug-dump=info "$d" 2>/dev/null | grep DW_AT_producer; done)
  for flag in -fstack-clash-protection -fcf-protection -fstack-protector-strong; do
    expect "the compiler flags of ${binary##*/}" "$flag" "$producers"
  done
done
echo "package: hardening-check is clean on the three binaries, all built with stack clash and control-flow protection"
expect "unpacked .deb" "plug-in: $root/usr/lib/$triplet/aptx-plugin/aptx.so (loads, version $version)" \
  "$("$root/usr/bin/aptx-decode" --version)"
(cd "$scratch" && "$root/usr/bin/aptx-decode" -q demo -o deb-demo.wav)
[[ -s "$scratch/deb-demo.wav" ]] || fail "the unpacked aptx-decode wrote no demo"
# The hardened and stripped plug-in still keeps its own rules.
cmake -DPLUGIN="$plugin" -DREADELF=readelf -DNM=nm -DINSTALLED=ON -P tests/check_plugin_binary.cmake >/dev/null
doc=$root/usr/share/doc/aptx-plugin readme=$root/usr/share/doc/aptx-decode/README.gz
expect "the package's README" "stand-in" "$(zcat "$readme")"
expect "the package's README" "/usr/lib/$triplet/aptx-plugin/aptx.so" "$(zcat "$readme")"
expect "the man page's date" "\"$(date -u -d "@$epoch" +%F)\"" "$(zcat "$root/usr/share/man/man1/aptx-decode.1.gz" | head -n 1)"
[[ -f "$root/usr/share/doc/aptx-decode/copyright" ]] || fail "aptx-decode has no copyright file"
expect "the changelog's date" "$(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S +0000')" "$(zcat "$doc/changelog.gz")"
echo "package: the unpacked plug-in sits in /usr/lib/$triplet/aptx-plugin/, keeps its rules, and aptx-decode runs on it"

cmake --install build --prefix "$scratch/prefix" >/dev/null
mv "$scratch/prefix" "$scratch/moved"
for f in bin/aptx-decode lib/aptx-plugin/aptx.so lib/aptx-decode/libvandrel.so \
  include/aptx_plugin.h lib/pkgconfig/aptx-plugin.pc lib/cmake/aptx-plugin/aptx-plugin-config.cmake \
  share/man/man1/aptx-decode.1 share/doc/aptx-plugin/README share/doc/aptx-plugin/LICENSE \
  share/bash-completion/completions/aptx-decode lib/wireshark/plugins/aptx-decode.lua; do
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
for f in aptx.dll aptx.debug include/aptx_plugin.h examples/host.c examples/vandrel.c examples/CMakeLists.txt \
  LICENSE THIRD-PARTY-NOTICES.txt README.txt tools/aptx-decode.exe tools/libvandrel.dll; do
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
expect "the zip's aptx.dll debug link" "aptx.debug" "$(x86_64-w64-mingw32-objdump -s -j .gnu_debuglink "$unpacked/aptx.dll")"
x86_64-w64-mingw32-objdump -h "$unpacked/aptx.debug" | grep -q '\.debug_info' || fail "the zip's aptx.debug holds no DWARF"
echo "package: the zip is the same twice and from two folders; its binaries carry no debug sections (aptx.debug holds the plug-in's), its texts CRLF"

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
