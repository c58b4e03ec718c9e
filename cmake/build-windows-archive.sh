#!/usr/bin/env bash
# Builds the archive reader that aptx-decode.exe links statically, for the Windows cross build:
# Debian's source packages of xz-utils (liblzma), bzip2 and libarchive, fetched and checked by
# fetch-debian-source.sh, compiled with MinGW-w64 against Debian's zlib for MinGW
# (libz-mingw-w64-dev): gzip, xz, bzip2, zip and tar. zstd is left out on Windows: neither
# phones nor Wireshark's default settings make it.
# Usage: cmake/build-windows-archive.sh DEST TOOLCHAIN_FILE   (prints the install prefix)
set -euo pipefail
dest=$(mkdir -p "$1" && cd "$1" && pwd)
toolchain=$2
jobs=${APTX_JOBS:-$(nproc)}
prefix=$dest/prefix
here=$(dirname "$0")
if [[ -f $prefix/lib/libarchive.a && -f $prefix/lib/liblzma.a && -f $prefix/lib/libbz2.a ]]; then
  echo "$prefix"
  exit 0
fi
zlib=/usr/x86_64-w64-mingw32/lib/libz.a
[[ -f $zlib ]] || { echo "no $zlib: install libz-mingw-w64-dev (cmake/deps.sh windows)" >&2; exit 1; }

xz=$(bash "$here/fetch-debian-source.sh" xz-utils "$dest/src")
bzip2=$(bash "$here/fetch-debian-source.sh" bzip2 "$dest/src")
archive=$(bash "$here/fetch-debian-source.sh" libarchive "$dest/src")
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
       -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix")

cmake -S "$xz" -B "$dest/build-xz" "${cross[@]}" >"$dest/xz.log" 2>&1 ||
  { tail -n 20 "$dest/xz.log" >&2; exit 1; }
cmake --build "$dest/build-xz" --target liblzma -j "$jobs" >>"$dest/xz.log" 2>&1 ||
  { tail -n 20 "$dest/xz.log" >&2; exit 1; }
cmake --install "$dest/build-xz" --component liblzma_Development >>"$dest/xz.log" 2>&1

# bzip2's library is its seven C files.
mkdir -p "$dest/build-bzip2" "$prefix/lib" "$prefix/include"
objects=()
for c in blocksort huffman crctable randtable compress decompress bzlib; do
  x86_64-w64-mingw32-gcc-posix -O2 -c "$bzip2/$c.c" -o "$dest/build-bzip2/$c.o"
  objects+=("$dest/build-bzip2/$c.o")
done
rm -f "$prefix/lib/libbz2.a"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libbz2.a" "${objects[@]}"
cp "$bzip2/bzlib.h" "$prefix/include/"

# Only the library, and none of the optional parts that would bring in more code or DLLs; the
# static liblzma's API without dllimport.
off=()
for feature in TAR CPIO CAT TEST OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO ZSTD LIBXML2 EXPAT \
               PCREPOSIX PCRE2POSIX ICONV ACL XATTR CNG; do
  off+=(-DENABLE_$feature=OFF)
done
cmake -S "$archive" -B "$dest/build-archive" "${cross[@]}" "${off[@]}" -DENABLE_ZLIB=ON \
  -DENABLE_LZMA=ON -DENABLE_BZip2=ON -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
  -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
  -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include" \
  -DCMAKE_C_FLAGS=-DLZMA_API_STATIC \
  >"$dest/archive.log" 2>&1 || { tail -n 20 "$dest/archive.log" >&2; exit 1; }
cmake --build "$dest/build-archive" --target archive_static -j "$jobs" >>"$dest/archive.log" 2>&1 ||
  { tail -n 20 "$dest/archive.log" >&2; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include"
cp "$dest/build-archive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$archive/libarchive/archive.h" "$archive/libarchive/archive_entry.h" "$prefix/include/"
# The licences, for the zip's notices.
cp "$archive/COPYING" "$prefix/libarchive-COPYING"
cp "$xz/COPYING" "$prefix/xz-COPYING"
cp "$bzip2/LICENSE" "$prefix/bzip2-LICENSE"
ls "$dest"/src/libarchive_*.dsc | sed 's/.*libarchive_//; s/\.dsc$//' | head -n 1 >"$prefix/libarchive-version"
echo "$prefix"
