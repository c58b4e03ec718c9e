#!/usr/bin/env bash
# Installs the Debian packages that a set of jobs needs, when they are missing.
# Usage: cmake/deps.sh GROUP...   (groups: build, test, fuzz, valgrind, windows, capture, openaptx,
#                                bench, bundled, nehalem, package, coverage, doc, abi)
set -euo pipefail

declare -A groups=(
  [build]="cmake ninja-build g++ pkg-config libfreeaptx-dev libarchive-dev zlib1g-dev
          nlohmann-json3-dev"
  [test]="ccache libgtest-dev libbenchmark-dev freeaptx-utils sox man-db mandoc strace gzip xz-utils zstd
         bzip2 zip tar"
  [fuzz]="clang libclang-rt-14-dev"
  [valgrind]="valgrind"
  [abi]="abigail-tools"
  [windows]="g++-mingw-w64-x86-64 wine wine64 dpkg-dev googletest libz-mingw-w64-dev tshark"
  [capture]="tshark libxml2-utils librsvg2-bin python3-jsonschema"
  [openaptx]="libopenaptx-dev"
  [bench]="ffmpeg sox bc time"
  [bundled]="dpkg-dev"
  [nehalem]="dpkg-dev qemu-user"
  [package]="dpkg-dev lintian devscripts zip unzip sox freeaptx-utils"
  [coverage]="gcovr"
  [doc]="librsvg2-bin pngquant"
)

wanted=()
for group in "$@"; do
  [[ -n "${groups[$group]+x}" ]] || { echo "deps.sh: unknown group '$group'" >&2; exit 2; }
  for pkg in ${groups[$group]}; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || wanted+=("$pkg")
  done
done
((${#wanted[@]})) || exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${wanted[*]}" >&2
  exit 1
fi
echo "Installing: ${wanted[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine runs its own updates at first boot: wait for apt's locks rather than fail.
lock=(-o DPkg::Lock::Timeout=900)
apt-get "${lock[@]}" update -qq
apt-get "${lock[@]}" install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
