// How the capture reader names codecs, bytes and links in what it prints.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace aptx_host {

// "SBC", "AAC", "aptX", "aptX HD", "vendor 0x... codec 0x...".
std::string codec_name(const std::vector<uint8_t> &capability);
std::string hex_bytes(const std::vector<uint8_t> &bytes);
std::string handle_name(uint16_t handle); // "handle 0x041"

} // namespace aptx_host
