#!/bin/sh
# The compiler launcher of the test command's builds: ccache, with its cache in the checkout's
# build-ccache/, so that a build of the same sources with the same flags in another folder (the
# release build's tool and tests again in the bundled and libopenaptx builds) compiles once, and
# nothing is written outside the checkout.
here=$(cd "$(dirname "$0")/.." && pwd)
CCACHE_DIR=$here/build-ccache CCACHE_BASEDIR=$here CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=4G
export CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_MAXSIZE
exec ccache "$@"
