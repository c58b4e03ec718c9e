// Every capture inside a compressed file or an archive (a bug report's zip), each decoded as a
// capture of its own, one after the other, each read once as a stream and never held, from a
// file or a pipe alike.
#pragma once

#include "options.h"

namespace aptx_host {

class InputSource;

// `input` as opened, known as compressed or an archive by its first bytes. Returns the exit
// code, having said what there was to say; with --json, the objects go to standard output (an
// array of them for an archive, the one object for a compressed capture).
int decode_archive(const Options &options, InputSource &input);

} // namespace aptx_host
