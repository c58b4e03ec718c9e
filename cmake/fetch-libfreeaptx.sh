#!/usr/bin/env bash
# Fetches Debian's source package of libfreeaptx into DEST (for the Windows build, which compiles
# it in), with a private apt setup so that the system's sources stay as they are. The tarballs
# are checked against the checksums in the package's .dsc, whose own hash apt checks against the
# signed source index.
# Usage: cmake/fetch-libfreeaptx.sh DEST   (prints the unpacked source folder)
set -euo pipefail
dest=$(mkdir -p "$1" && cd "$1" && pwd)
apt_dir=$dest/apt
if ls -d "$dest"/libfreeaptx-*/ >/dev/null 2>&1; then
  ls -d "$dest"/libfreeaptx-*/ | head -n 1
  exit 0
fi

mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
cat >"$apt_dir/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
SOURCES
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$dest" && apt-get "${apt_opts[@]}" -qq source --download-only libfreeaptx >&2)

dsc=$(ls "$dest"/libfreeaptx_*.dsc | head -n 1)
# Checksums-Sha256: lines of " <sha256> <size> <file>" up to the next field.
awk '/^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0} on && NF==3 {print $1 "  " $3}' "$dsc" \
  >"$dest/SHA256SUMS"
[[ -s "$dest/SHA256SUMS" ]] || { echo "no checksums in $dsc" >&2; exit 1; }
(cd "$dest" && sha256sum --quiet -c SHA256SUMS >&2)
(cd "$dest" && dpkg-source --no-check -x "$(basename "$dsc")" >&2)
ls -d "$dest"/libfreeaptx-*/ | head -n 1
