#!/bin/sh
# A host's build finds the plug-in through what the install gives it: the example host built
# from the installed sources once by CMake (find_package(aptx-plugin)) and once by make
# (pkg-config), against a staged install of this build; each then decodes as aptx-decode does.
# Usage: host_package_consumers.sh BUILD_DIR WORK
set -eu
build=$1 work=$2
rm -rf "$work"
staged=$work/staged
for component in runtime dev tool; do
  cmake --install "$build" --prefix "$staged" --component "$component" >/dev/null
done
examples=$(find "$staged/share/doc" -type d -name examples)
[ -n "$examples" ] && [ -f "$examples/host.c" ] || { echo "no examples installed" >&2; exit 1; }

export PKG_CONFIG_PATH="$staged/lib/pkgconfig"
plugindir=$(pkg-config --variable=plugindir aptx-plugin)
[ "$plugindir" = "$staged/lib/aptx-plugin" ] || { echo "pkg-config's plugindir is $plugindir" >&2; exit 1; }
[ -f "$plugindir/aptx.so" ] || { echo "no plug-in in pkg-config's plugindir $plugindir" >&2; exit 1; }
cflags=$(pkg-config --cflags aptx-plugin | sed 's/ *$//')
[ "$cflags" = "-I$staged/include" ] || { echo "pkg-config's Cflags are $cflags" >&2; exit 1; }
cp -r "$examples" "$work/make"
make -s -C "$work/make" >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }

cmake -S "$examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$staged" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
grep -qF "the plug-in is $staged/lib/aptx-plugin/aptx.so" "$work/cmake.log" ||
  { cat "$work/cmake.log" >&2; echo "find_package gave another APTX_PLUGIN_PATH" >&2; exit 1; }

here=$(dirname "$0")
for way in make cmake; do
  sh "$here/example_host_matches.sh" "$work/$way/aptx-example-host" "$plugindir/aptx.so" \
    "$staged/bin/aptx-decode" "$work/$way-run"
done
echo "the example host, built with pkg-config and with find_package, decodes as aptx-decode"
