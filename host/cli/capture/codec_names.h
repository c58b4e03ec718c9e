// How the capture reader names bytes and links in what it prints.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "capture/a2dp_codecs.h"

namespace aptx_host {

std::string hex_bytes(const std::vector<uint8_t> &bytes);
std::string handle_name(uint16_t handle); // "handle 0x041"

} // namespace aptx_host
