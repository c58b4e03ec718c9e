#!/usr/bin/env bash
# Fetches Debian's source package of libfreeaptx into DEST (for the builds that compile it in).
# Usage: cmake/fetch-libfreeaptx.sh DEST   (prints the unpacked source folder)
exec bash "$(dirname "$0")/fetch-debian-source.sh" libfreeaptx "$1"
