#!/usr/bin/env bash
# Builds the Debian packages aptx-plugin and aptx-plugin-dev from a build folder configured with
# the prefix /usr, the way Debian's own tools would: binaries stripped as dh_strip does, files
# owned by root with Debian's modes, md5sums, Depends from dpkg-shlibdeps, and every file time
# clamped to the release's date, so that two builds of one commit give byte-identical packages.
# Usage: make-deb.sh BUILD_DIR OUT_DIR VERSION MAINTAINER
set -euo pipefail
build=$1 out=$2 version=$3 maintainer=$4
templates=$(cd "$(dirname "$0")" && pwd)/deb
epoch=$(cat "$build/packaging/source-date-epoch")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
work=$build/packaging/deb
rm -rf "$work"
mkdir -p "$work/debian" "$out"

stage() { # package, install components...
  local root=$work/debian/$1
  shift
  for component in "$@"; do
    DESTDIR=$root cmake --install "$build" --prefix /usr --component "$component" >/dev/null
  done
}
stage aptx-plugin runtime debian
stage aptx-plugin-dev dev debian-dev

is_elf() { [[ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" == '177ELF' ]]; }

normalise() { # root: strip as dh_strip does, modes as dh_fixperms sets them
  local root=$1 f
  while IFS= read -r -d '' f; do
    chmod 0644 "$f"
    is_elf "$f" || continue
    if [[ "$f" == *.so ]]; then
      strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
    else
      strip --remove-section=.comment --remove-section=.note "$f"
    fi
  done < <(find "$root" -type f -print0)
  find "$root" -type d -exec chmod 0755 {} +
  [[ ! -d "$root/usr/bin" ]] || find "$root/usr/bin" -type f -exec chmod 0755 {} +
}

installed_size() { # root: KiB as dpkg-gencontrol counts them (each file rounded up, 1 per other)
  find "$1" -mindepth 1 -path "$1/DEBIAN" -prune -o -printf '%y %s\n' |
    awk '{ n += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 } END { print n + 0 }'
}

# dpkg-shlibdeps wants a debian/control naming the packages; their trees are debian/PACKAGE.
printf 'Source: aptx-plugin\n\nPackage: aptx-plugin\nArchitecture: any\n\nPackage: aptx-plugin-dev\nArchitecture: all\n' \
  >"$work/debian/control"
runtime=$work/debian/aptx-plugin
normalise "$runtime"
normalise "$work/debian/aptx-plugin-dev"
# With DEBIAN/ there, dpkg-shlibdeps knows the package's own tree: it resolves $ORIGIN and finds
# the stand-in host library, which the package itself holds, in the plug-in's folder.
mkdir -p "$runtime/DEBIAN"
mapfile -t elves < <(cd "$work" && find debian/aptx-plugin -type f -print0 |
  while IFS= read -r -d '' f; do is_elf "$f" && printf '%s\n' "$f"; done | LC_ALL=C sort)
depends=$(cd "$work" && dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p')
# The host library's name carries no version, by the host's choice; any other warning counts.
grep -v "can't extract name and version from library name 'libvandrel.so'" "$work/shlibdeps.log" \
  >"$work/shlibdeps.warnings" || true
[[ -n "$depends" && ! -s "$work/shlibdeps.warnings" ]] || {
  cat "$work/shlibdeps.log" >&2
  echo "make-deb.sh: dpkg-shlibdeps gave no Depends, or warned" >&2
  exit 1
}

package() { # name, Depends
  local root=$work/debian/$1 control
  mkdir -p "$root/DEBIAN"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 -r md5sum) >"$root/DEBIAN/md5sums"
  control=$(<"$templates/$1.control")
  control=${control//@VERSION@/$version}
  control=${control//@ARCH@/$arch}
  control=${control//@MAINTAINER@/$maintainer}
  control=${control//@INSTALLED_SIZE@/$(installed_size "$root")}
  control=${control//@DEPENDS@/$2}
  printf '%s\n' "$control" >"$root/DEBIAN/control"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  chmod 0755 "$root/DEBIAN"
  find "$root" -exec touch -h -d "@$epoch" {} +
  local file=$1_${version}_$arch.deb
  [[ "$1" != *-dev ]] || file=$1_${version}_all.deb
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" \
    "$out/$file" >/dev/null
  echo "$out/$file"
}
package aptx-plugin "$depends"
package aptx-plugin-dev ""
