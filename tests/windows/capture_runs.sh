#!/bin/sh
# The captures that aptx-decode.exe must read as the Linux build does: two links as btsnoop,
# pcap and pcapng (one with an Ethernet interface beside the Bluetooth one, one of the Linux
# monitor), gzip, xz and bzip2 compressed, in a phone's bug-report zip and in a tar.gz, some under
# non-ASCII names; each listed, listed as JSON and decoded. `make` writes the inputs and the
# Linux build's outputs, `check` runs the Windows build under Wine and compares: the same exit
# codes, the same tables, JSON and messages (less Windows' CR before each LF), the same WAV bytes.
# Usage: capture_runs.sh make DIR LINUX_DECODE    (DIR holds make_windows_fixtures' captures)
#        capture_runs.sh check DIR WINDOWS_DECODE (exit 77, skipped, where `make` has not run)
set -eu
mode=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
decode=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
export LC_ALL=C.UTF-8

inputs() {
  cd "$dir/inputs"
  cp ../two-links.btsnoop call.btsnoop
  editcap -F pcap call.btsnoop call.pcap
  editcap -F pcapng call.btsnoop call.pcapng
  editcap -F pcapng ../two-links-monitor.btsnoop monitor.pcapng
  editcap -F pcapng -T ether call.btsnoop ether.pcapng
  mergecap -F pcapng -w with-ethernet.pcapng call.pcapng ether.pcapng
  rm ether.pcapng
  gzip -c call.pcapng >'音楽.pcapng.gz'
  xz -c call.pcap >call.pcap.xz
  bzip2 -c monitor.pcapng >monitor.pcapng.bz2
  mkdir -p FS/data/misc/bluetooth/logs
  cp call.btsnoop FS/data/misc/bluetooth/logs/btsnoop_hci.log
  echo "a phone's bug report" >FS/bugreport.txt
  zip -q -r -X 'Μουσική.zip' FS
  tar -czf bugreport.tar.gz FS
  rm -r FS
  cd - >/dev/null
}

# Each input in a folder of its own, so that a decode's WAV files are all that it holds besides.
runs() { # OUT, then the command that runs the decoder
  out=$1
  shift
  for input in "$dir"/inputs/*; do
    name=$(basename "$input")
    case_dir=$out/$name
    rm -rf "$case_dir"
    mkdir -p "$case_dir"
    cp "$input" "$case_dir/"
    (
      cd "$case_dir"
      set +e
      "$@" --list "$name" >list.out 2>list.err; echo $? >list.code
      "$@" --list --json "$name" >json.out 2>json.err; echo $? >json.code
      "$@" -q "$name" >decode.out 2>decode.err; echo $? >decode.code
      rm "$name"
    )
  done
}

case $mode in
make)
  rm -rf "$dir/inputs" "$dir/linux"
  mkdir -p "$dir/inputs"
  inputs
  runs "$dir/linux" "$decode"
  ;;
check)
  [ -d "$dir/linux" ] || { echo "no Linux outputs in $dir: cmake/test.sh's windows stage makes them"; exit 77; }
  runs "$dir/wine" wine "$decode"
  # Windows' text ends its lines with CR LF; Wine adds lines of its own to standard error.
  for f in "$dir"/wine/*/*.out "$dir"/wine/*/*.err; do
    tr -d '\r' <"$f" | grep -v -e '^[0-9a-f]\{4\}:' -e wine32 -e multiarch -e 'dpkg --add-arch' \
      -e 'apt-get install wine32' >"$f.tmp" || true
    mv "$f.tmp" "$f"
  done
  diff -r "$dir/linux" "$dir/wine"
  echo "aptx-decode.exe: the same codes, tables, JSON, messages and WAV files as the Linux build for $(ls "$dir/inputs" | wc -l) captures"
  ;;
esac
