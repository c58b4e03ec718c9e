// Why a compressed file or an archive could be read no further, in this tool's words: the
// reading library's own messages ("Lzma library error: No progress is possible") name its
// internals, not what happened to the file. Pure functions.
#pragma once

#include <string>

#include "failure.h"
#include "input/packing.h"

namespace aptx_host {

struct DamageContext {
    Packing packing;          // of the layer being read: its compression, or the archive
    bool input_ended = false; // its packed bytes had all been read when it failed
    int error_number = 0;     // the reading library's errno for it
};

// `library_text` (libarchive's message) as a Failure: kExitRefused with "out of memory" where
// memory ran out, else kExitInput with the cause ("the xz data is cut short", "the zip member's
// CRC-32 check fails: its bytes are damaged").
Failure damage_failure(const std::string &library_text, const DamageContext &context);

} // namespace aptx_host
