// Whether an L2CAP packet can be AVDTP signalling, by its header and length alone: the test that
// finds a signalling channel whose opening the capture missed, and that keeps a media channel
// from being read as signalling. Pure.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace aptx_host {

enum class AvdtpLook {
    no,    // no AVDTP signalling packet looks so
    maybe, // a start, continue or end packet: too little in its header to tell
    yes,   // a single packet of a known signal, its body as that signal has it
};

AvdtpLook avdtp_look(const uint8_t *p, size_t n);

} // namespace aptx_host
