// What an input is, from its first bytes: a container that we can name, or codeword groups that
// keep to the aptX parity cycle. Pure functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "capture/cycle_share.h" // the cycle test, shared with the capture reader

namespace aptx_host {

enum class Container { none, btsnoop, pcap, pcapng, wav, riff, mp3, flac, ogg };

Container sniff_container(const uint8_t *data, size_t size);
const char *container_description(Container kind); // "a WAV file"

} // namespace aptx_host
