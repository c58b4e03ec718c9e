#!/usr/bin/env bash
# Fetches a Debian source package into DEST (libfreeaptx for the builds that compile it in;
# libarchive and xz-utils for the Windows build), with a private apt setup so that the system's
# sources stay as they are. The tarballs are checked against the checksums in the package's
# .dsc, whose own hash apt checks against the signed source index.
# Usage: cmake/fetch-debian-source.sh PACKAGE DEST   (prints the unpacked source folder)
set -euo pipefail
package=$1
dest=$(mkdir -p "$2" && cd "$2" && pwd)
apt_dir=$dest/apt
if ls -d "$dest/$package"-*/ >/dev/null 2>&1; then
  ls -d "$dest/$package"-*/ | head -n 1
  exit 0
fi

mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# The machine's own archives, as its apt setup names them (deb822 .sources files, then the
# one-line sources.list), turned into deb-src lines: the fetch goes through whatever mirror or
# proxy the machine uses.
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled !~ /^no$/)
          for (u = 1; u <= nu; ++u) for (s = 1; s <= ns; ++s)
            print "deb-src" (key != "" ? " [signed-by=" key "]" : "") " " uri[u] " " suite[s] " " comps
        types = ""; key = ""; comps = ""; enabled = ""; nu = 0; ns = 0
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "") }
      field == "types" { types = $0 }
      field == "uris" { nu = split($0, uri, " ") }
      field == "suites" { ns = split($0, suite, " ") }
      field == "components" { comps = $0 }
      field == "signed-by" { key = $0 }
      field == "enabled" { enabled = tolower($0) }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
  done
} >"$apt_dir/sources.list"
[[ -s "$apt_dir/sources.list" ]] || { echo "no deb archive in the machine's apt sources" >&2; exit 1; }
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$dest" && apt-get "${apt_opts[@]}" -qq source --download-only "$package" >&2)

dsc=$(ls "$dest/$package"_*.dsc | head -n 1)
# Checksums-Sha256: lines of " <sha256> <size> <file>" up to the next field.
awk '/^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0} on && NF==3 {print $1 "  " $3}' "$dsc" \
  >"$dest/SHA256SUMS"
[[ -s "$dest/SHA256SUMS" ]] || { echo "no checksums in $dsc" >&2; exit 1; }
(cd "$dest" && sha256sum --quiet -c SHA256SUMS >&2)
(cd "$dest" && dpkg-source --no-check -x "$(basename "$dsc")" >&2)
ls -d "$dest/$package"-*/ | head -n 1
