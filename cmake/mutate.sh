#!/usr/bin/env bash
# The planted-fault run: each slip of a list (a small plausible mistake: a flipped comparison, an
# off-by-one, a swapped field) is made in a copy of the tree, one at a time; the copy is rebuilt
# and the release unit suite run; a slip that the suite lets pass is reported as missed.
#
#   cmake/mutate.sh [options] [SOURCE...]
#
# SOURCE picks the slips of those files (paths from the top of the tree, e.g.
# host/cli/capture/*.cpp); none: every slip of the list. Options:
#   --list FILE     the slips (default tests/mutation/slips.txt; given more than once, all of them)
#   --timeout S     each test's time limit in seconds (default 120): a slip that hangs is caught
#   --tests REGEX   only the tests whose names match (ctest -R), for a quicker first look
#   --keep-going    run the whole suite for each slip (default: stop at its first failing test)
#   --dry-run       check that each slip's text is found exactly once, and build nothing
#
# A slip is one line of three fields separated by tabs: the file, its original text and the
# replacement. The original text must occur exactly once in the file, so that the line says
# which place it changes. Lines starting with # and empty lines are comments.
#
# The copy and its build folder stay in APTX_MUTATE_DIR (default: a folder under ${TMPDIR:-/tmp}
# named after this tree), so that the next run rebuilds only what changed: a slip costs the
# rebuild of its file and the suite's run. The tree itself is never written to. APTX_JOBS sets
# the build's and the suite's jobs (default: every core).
#
# Exit status: 0 when the suite caught every slip, 1 when it missed one, 2 on a usage error, a
# slip whose text is not found once, or a suite that fails before any slip is made.
set -euo pipefail

tree=$(cd "$(dirname "$0")/.." && pwd)
lists=()
timeout=120
tests=""
stop=(--stop-on-failure)
dry=0
sources=()
while (($#)); do
  case $1 in
  --list) lists+=("$2"); shift 2 ;;
  --timeout) timeout=$2; shift 2 ;;
  --tests) tests=$2; shift 2 ;;
  --keep-going) stop=(); shift ;;
  --dry-run) dry=1; shift ;;
  -h | --help) sed -n '2,28s/^# \{0,1\}//p' "$0"; exit 0 ;;
  -*) echo "mutate.sh: unknown option $1" >&2; exit 2 ;;
  *) sources+=("${1#"$tree"/}"); shift ;;
  esac
done
((${#lists[@]})) || lists=("$tree/tests/mutation/slips.txt")
jobs=${APTX_JOBS:-$(nproc)}
work=${APTX_MUTATE_DIR:-${TMPDIR:-/tmp}/aptx-mutate-$(id -u)/$(printf '%s' "$tree" | md5sum | cut -c1-12)}
copy=$work/src
build=$work/build

# The slips chosen, as three parallel arrays.
files=() originals=() replacements=()
for list in "${lists[@]}"; do
  [[ -r $list ]] || { echo "mutate.sh: cannot read $list" >&2; exit 2; }
  while IFS= read -r line || [[ -n $line ]]; do
    [[ -z $line || $line == \#* ]] && continue
    # Split by hand: read would run empty fields together, and a slip may delete its text.
    file=${line%%$'\t'*} rest=${line#*$'\t'}
    original=${rest%%$'\t'*} replacement=${rest#*$'\t'}
    if [[ $line != *$'\t'*$'\t'* || -z $original || $replacement == *$'\t'* ]]; then
      echo "mutate.sh: $list: not three tab-separated fields: $line" >&2
      exit 2
    fi
    if ((${#sources[@]})); then
      chosen=0
      for s in "${sources[@]}"; do [[ $file == "$s" ]] && chosen=1; done
      ((chosen)) || continue
    fi
    files+=("$file") originals+=("$original") replacements+=("$replacement")
  done <"$list"
done
total=${#files[@]}
((total)) || { echo "mutate.sh: no slip in the list for ${sources[*]:-any file}" >&2; exit 2; }

# How often `original` occurs in `file`, as plain text.
occurrences() {
  ORIGINAL=$2 perl -0777 -ne 'BEGIN { $o = $ENV{ORIGINAL} } $n = () = /\Q$o\E/g; print $n' "$1"
}
# `file` with its one `original` replaced, in place.
replace() {
  ORIGINAL=$2 REPLACEMENT=$3 perl -0777 -pi -e \
    'BEGIN { $o = $ENV{ORIGINAL}; $r = $ENV{REPLACEMENT} } s/\Q$o\E/$r/' "$1"
}

bad=0
for ((i = 0; i < total; ++i)); do
  f=$tree/${files[i]}
  n=$([[ -f $f ]] && occurrences "$f" "${originals[i]}" || echo "no file")
  if [[ $n != 1 ]]; then
    echo "mutate.sh: ${files[i]}: '${originals[i]}' found $n times, not once" >&2
    bad=1
  fi
done
((bad)) && exit 2
if ((dry)); then
  echo "mutate.sh: $total slips, each found once"
  exit 0
fi

# The copy: only the files whose content differs are written, so that their times say what the
# build has to redo.
mkdir -p "$copy"
(cd "$tree" && git ls-files -co --exclude-standard -z) | while IFS= read -r -d '' f; do
  [[ -f $tree/$f ]] || continue
  if ! cmp -s "$tree/$f" "$copy/$f"; then
    mkdir -p "$(dirname "$copy/$f")"
    cp -p "$tree/$f" "$copy/$f"
  fi
done

captures=$tree/../shared/captures
cmake -S "$copy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPTX_BUILD_TESTS=ON \
  -DAPTX_BUILD_TOOLS=ON -DAPTX_BUILD_FUZZ=OFF -DAPTX_BUILD_BENCH=OFF \
  -DAPTX_SHARED_CAPTURES="$captures" >"$work/configure.log" 2>&1 ||
  { echo "mutate.sh: configure failed, see $work/configure.log" >&2; exit 2; }

# The release unit suite, less what a slip cannot fail but its text can: the formatting check,
# the man page, and the README's by-hand build (a whole configure and build of its own).
skip='^(SourcesAreFormatted|ManPageRendersWithoutWarnings|ReadmeStepsAfterTheDemoRunTheTests)$'
suite() { # log file, more ctest options; fails where a test fails
  local log=$1 select=()
  shift
  [[ -n $tests ]] && select=(-R "$tests")
  (cd "$build" && ctest -j "$jobs" --timeout "$timeout" --no-tests=error --output-on-failure -E "$skip" \
    "${select[@]}" "$@") >"$log" 2>&1
}

echo "mutate.sh: the suite without a slip, in $work"
if ! cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1; then
  echo "mutate.sh: the tree does not build, see $work/build.log" >&2
  exit 2
fi
if ! suite "$work/baseline.log"; then
  echo "mutate.sh: the suite fails without a slip, see $work/baseline.log" >&2
  exit 2
fi

caught=0 missed=0 unbuilt=0
missed_lines=()
for ((i = 0; i < total; ++i)); do
  f=$copy/${files[i]}
  what="${files[i]}: '${originals[i]}' -> '${replacements[i]}'"
  cp "$f" "$work/original"
  replace "$f" "${originals[i]}" "${replacements[i]}"
  log=$work/slip-$((i + 1)).log
  start=$SECONDS
  if ! cmake --build "$build" -j "$jobs" >"$log" 2>&1; then
    verdict="does not build"
    unbuilt=$((unbuilt + 1))
  elif suite "$log" "${stop[@]}"; then
    verdict="MISSED"
    missed=$((missed + 1))
    missed_lines+=("$what")
  else
    failed=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*/\1/p' "$log" | head -3 | paste -sd, -)
    verdict="caught by ${failed:-the suite}"
    caught=$((caught + 1))
  fi
  # A fresh write, so that the build sees the file change back.
  cp "$work/original" "$f"
  printf '%3d/%d %-40s %4ds  %s\n' $((i + 1)) "$total" "$verdict" $((SECONDS - start)) "$what"
done
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 || true

echo
for line in "${missed_lines[@]}"; do echo "missed: $line"; done
echo "mutate.sh: $total slips: $caught caught, $missed missed, $unbuilt not built (logs in $work)"
((missed == 0))
