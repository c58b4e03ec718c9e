#!/usr/bin/env bash
# What each patch in patches/ is worth: libfreeaptx's source with the first K patches applied
# (K = 0, Debian's source as it is, up to all of them), built as the bundled builds are
# (-O3 -mavx2 -mfma and -O3), each against bare system libfreeaptx in one process (bench/bench_patches.c, 41
# alternating rounds, medians), on 20 s of pink noise of each variant in phone-sized payloads;
# then all of them compiled with the profile of the build's training run (cmake/freeaptx-pgo.sh).
# Usage: cmake/bench-patches.sh [BUILD_DIR]   (a bundled build, for its fetched source; default
#                                              build-bundled, fetched there when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bundled}
cmake/deps.sh build test bench bundled
src=$(ls -d "$build"/_deps/libfreeaptx/libfreeaptx-*/ 2>/dev/null | head -n 1 || true)
[[ -n $src ]] || src=$(bash cmake/fetch-libfreeaptx.sh "$build/_deps/libfreeaptx")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for variant in aptx aptxhd; do
  sox -q -n -r 44100 -c 2 -b 24 -e signed-integer -t raw - synth 20 pinknoise vol 0.3 |
    freeaptxenc $([[ $variant == aptxhd ]] && echo --hd) >"$work/noise.$variant" 2>/dev/null
done
defs=()
for name in init reset finish encode encode_finish decode decode_sync decode_sync_finish \
            major minor patch; do
  defs+=("-Daptx_$name=patched_$name")
done
read -r -a system_flags <<<"$(pkg-config --cflags --libs libfreeaptx)"
patches=(patches/*.patch)
echo "libfreeaptx with the patches up to each one, against bare system libfreeaptx (time ratios, paired in one process)"
printf '  %-44s %10s %10s %10s %10s\n' "patches applied" "avx2 aptX" "avx2 HD" "base aptX" "base HD"
for ((k = 0; k <= ${#patches[@]} + 1; ++k)); do
  rm -rf "$work/src" && mkdir "$work/src"
  cp "$src/freeaptx.c" "$src/freeaptx.h" "$work/src/"
  for ((i = 0; i < k && i < ${#patches[@]}; ++i)); do
    patch -d "$work/src" -p1 --batch --quiet -i "$PWD/${patches[i]}"
  done
  label="none (Debian's source)"
  ((k == 0)) || label="+ $(basename "${patches[k - 1]:-}" .patch)"
  ((k <= ${#patches[@]})) || label="+ the profile of a training run (PGO)"
  ratios=()
  for flags in "-O3 -mavx2 -mfma" "-O3"; do
    # shellcheck disable=SC2206
    compile=(-std=gnu99 $flags -fPIC "${defs[@]}" -isystem "$work/src" "$work/src/freeaptx.c")
    if ((k <= ${#patches[@]})); then
      gcc "${compile[@]}" -c -o "$work/patched.o"
    else
      cmake/freeaptx-pgo.sh "$work/patched.o" cmake/freeaptx-train.c patched - gcc "${compile[@]}"
    fi
    gcc -O2 bench/bench_patches.c "$work/patched.o" "${system_flags[@]}" -o "$work/bench"
    ratios+=("$("$work/bench" "$work/noise.aptx" 0 41)" "$("$work/bench" "$work/noise.aptxhd" 1 41)")
  done
  printf '  %-44s %10s %10s %10s %10s\n' "$label" "${ratios[@]}"
done
