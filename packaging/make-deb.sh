# Builds the Debian packages from a build folder configured with the prefix /usr, the way
# Debian's own tools would: aptx-plugin (the plug-in alone, Multi-Arch: same), aptx-decode (the
# tool and its stand-in host library), aptx-plugin-dev (the header, pkg-config's and CMake's
# files, the example host), and a -dbgsym package for each of the first two with the debug
# information that dh_strip splits off (under /usr/lib/debug/.build-id/). Binaries are stripped
# as dh_strip does, files owned by root with Debian's modes, md5sums, Depends from
# dpkg-shlibdeps, and every file time clamped to the release's date, so that two builds of one
# commit give byte-identical packages.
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
stage aptx-decode tool debian-tool
stage aptx-plugin-dev dev debian-dev

is_elf() { [[ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" == '177ELF' ]]; }
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }

# package: its debug information to PACKAGE-dbgsym and its binaries stripped, as dh_strip does;
# modes as dh_fixperms sets them.
normalise() {
  local root=$work/debian/$1 debug=$work/debian/$1-dbgsym f id
  while IFS= read -r -d '' f; do
    chmod 0644 "$f"
    is_elf "$f" || continue
    id=$(build_id "$f")
    [[ -n "$id" ]] || { echo "make-deb.sh: $f has no build ID" >&2; exit 1; }
    mkdir -p "$debug/usr/lib/debug/.build-id/${id:0:2}"
    objcopy --only-keep-debug --compress-debug-sections "$f" "$debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    chmod 0644 "$debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    if [[ "$f" == *.so ]]; then
      strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
    else
      strip --remove-section=.comment --remove-section=.note "$f"
    fi
    objcopy --add-gnu-debuglink "$debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "$f"
    printf '%s\n' "$id" >>"$work/$1.build-ids"
  done < <(find "$root" -type f -print0 | LC_ALL=C sort -z)
  find "$root" -type d -exec chmod 0755 {} +
  [[ ! -d "$root/usr/bin" ]] || find "$root/usr/bin" -type f -exec chmod 0755 {} +
}

installed_size() { # root: KiB as dpkg-gencontrol counts them (each file rounded up, 1 per other)
  find "$1" -mindepth 1 -path "$1/DEBIAN" -prune -o -printf '%y %s\n' |
    awk '{ n += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 } END { print n + 0 }'
}

# dpkg-shlibdeps wants a debian/control naming the packages; their trees are debian/PACKAGE.
printf 'Source: aptx-plugin\n\nPackage: aptx-plugin\nArchitecture: any\n\nPackage: aptx-decode\nArchitecture: any\n\nPackage: aptx-plugin-dev\nArchitecture: any\n' \
  >"$work/debian/control"
for p in aptx-plugin aptx-decode aptx-plugin-dev; do normalise "$p"; done

shlibdeps() { # package, extra dpkg-shlibdeps options...: its binaries' Depends
  local package=$1 elves depends
  shift
  # With DEBIAN/ there, dpkg-shlibdeps knows a package's own tree: it finds the stand-in host
  # library, which aptx-decode holds, in the folder its run path names.
  mkdir -p "$work/debian/$package/DEBIAN"
  mapfile -t elves < <(cd "$work" && find "debian/$package" -type f -print0 |
    while IFS= read -r -d '' f; do is_elf "$f" && printf '%s\n' "$f"; done | LC_ALL=C sort)
  depends=$(cd "$work" && dpkg-shlibdeps -O "$@" "${elves[@]}" 2>"$work/shlibdeps-$package.log" |
    sed -n 's/^shlibs:Depends=//p')
  # The host library's name carries no version, by the host's choice; any other warning counts.
  grep -v "can't extract name and version from library name 'libvandrel.so'" "$work/shlibdeps-$package.log" \
    >"$work/shlibdeps-$package.warnings" || true
  [[ -n "$depends" && ! -s "$work/shlibdeps-$package.warnings" ]] || {
    cat "$work/shlibdeps-$package.log" >&2
    echo "make-deb.sh: dpkg-shlibdeps gave no Depends for $package, or warned" >&2
    exit 1
  }
  printf '%s' "$depends"
}
decode_depends=$(shlibdeps aptx-decode)
# The plug-in's libvandrel.so is its host's, whichever that is: found for the check in the
# stand-in's folder, it makes no Depends.
plugin_depends=$(shlibdeps aptx-plugin "-l$work/debian/aptx-decode/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/aptx-decode")

control() { # template, package, its tree, Depends: the control file's text
  local text
  text=$(<"$templates/$1.control")
  text=${text//@PACKAGE@/$2}
  text=${text//@VERSION@/$version}
  text=${text//@ARCH@/$arch}
  text=${text//@MAINTAINER@/$maintainer}
  text=${text//@INSTALLED_SIZE@/$(installed_size "$work/debian/$3")}
  text=${text//@DEPENDS@/$4}
  printf '%s\n' "$text"
}

package() { # name, control text
  local root=$work/debian/$1
  mkdir -p "$root/DEBIAN"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 -r md5sum) >"$root/DEBIAN/md5sums"
  printf '%s\n' "$2" >"$root/DEBIAN/control"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  chmod 0755 "$root/DEBIAN"
  find "$root" -exec touch -h -d "@$epoch" {} +
  local file=$1_${version}_$arch.deb
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" \
    "$out/$file" >/dev/null
  echo "$out/$file"
}

dbgsym() { # package whose debug information it holds, Multi-Arch field or ""
  local root=$work/debian/$1-dbgsym text ids
  # As dh_installdocs makes it: the documentation is the package's own.
  mkdir -p "$root/usr/share/doc"
  ln -s "$1" "$root/usr/share/doc/$1-dbgsym"
  find "$root" -type d -exec chmod 0755 {} +
  ids=$(LC_ALL=C sort "$work/$1.build-ids" | tr '\n' ' ')
  text=$(control dbgsym "$1" "$1-dbgsym" "")
  text=${text//@BUILD_IDS@/${ids% }}
  text=${text//@MULTIARCH@/$2}
  package "$1-dbgsym" "$text"
}

for p in aptx-plugin aptx-decode aptx-plugin-dev; do mkdir -p "$work/debian/$p/DEBIAN"; done
package aptx-plugin "$(control aptx-plugin aptx-plugin aptx-plugin "$plugin_depends")"
package aptx-decode "$(control aptx-decode aptx-decode aptx-decode "$decode_depends, aptx-plugin (= $version)")"
package aptx-plugin-dev "$(control aptx-plugin-dev aptx-plugin-dev aptx-plugin-dev "aptx-plugin (= $version)")"
dbgsym aptx-plugin $'Multi-Arch: same\n'
dbgsym aptx-decode ""
