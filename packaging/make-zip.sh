#!/usr/bin/env bash
# Builds the Windows zip from a cross build folder: the binaries stripped of their debug
# sections (the plug-in's DWARF kept in aptx.debug, which its .gnu_debuglink names), the modes
# and every file time fixed (the release's date, in UTC), the names in one order and no owner
# or extra time fields, so that the same binaries always give the same zip.
# Usage: make-zip.sh BUILD_DIR OUT_ZIP STRIP OBJCOPY
set -euo pipefail
build=$1 zip=$2 strip=$3 objcopy=$4
epoch=$(cat "$build/packaging/source-date-epoch")
root=$build/packaging/zip
rm -rf "$root"
mkdir -p "$(dirname "$zip")"
for component in runtime doc dev; do
  cmake --install "$build" --prefix "$root" --component "$component" >/dev/null
done

# strip stamps the PE header with the time it runs, or with SOURCE_DATE_EPOCH.
export SOURCE_DATE_EPOCH=$epoch
# The plug-in's debug information goes to a file of its own: GCC writes DWARF, not the CodeView
# that a PDB is made of, so a .debug file that gdb (or a debugger reading DWARF) finds by the
# DLL's debug link, which also holds the file's checksum.
"$objcopy" --only-keep-debug "$root/aptx.dll" "$root/aptx.debug"
"$strip" --strip-all "$root/aptx.dll"
(cd "$root" && "$objcopy" --add-gnu-debuglink=aptx.debug aptx.dll)
# A PE file's exports live in its export table, not in symbols, so every symbol can go (the
# import library's symbols name the folder it was built in).
while IFS= read -r -d '' f; do
  case $f in
    "$root/aptx.dll") ;;
    *.exe | *.dll) "$strip" --strip-all "$f" ;;
  esac
  chmod 0644 "$f"
done < <(find "$root" -type f -print0)
find "$root" -type d -exec chmod 0755 {} +
find "$root" -exec touch -h -d "@$epoch" {} +

# zip appends to an archive that exists, so start from none; -X: no owner or extra time fields,
# -D: no folder entries. A zip's times are local times, so UTC is the one that stays put.
rm -f "$zip"
(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort | TZ=UTC0 zip -q -X -D -9 "$zip" -@)
echo "$zip"
