// A stream cut into payloads, and what the plug-in delivers for each payload of a fresh stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace testing_aptx {

using Payloads = std::vector<std::vector<uint8_t>>;
using Delivered = std::vector<std::vector<int16_t>>; // per payload, by tag

Payloads cut(const std::vector<uint8_t> &groups, size_t payload_bytes);

// Every payload through new_codec_stream's decode, tagged by its index; at most one sink call a
// payload is checked on the way.
Delivered decode_payloads(const Payloads &payloads, bool hd);

size_t total(const Delivered &per_payload);

} // namespace testing_aptx
