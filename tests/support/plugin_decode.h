// What the plug-in, linked in, delivers for a stream cut into payloads: the reference that
// aptx-decode's output is checked against.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace testing_aptx {

struct ExpectedStream;

std::vector<int16_t> plugin_decode(const std::vector<uint8_t> &groups, bool hd, int rate,
                                   size_t payload);

// The same for a capture's stream: its capability and the payloads it should hand over. With
// `silence_for_losses`, each run of lost packets is silence of their length before the payload
// after them, as aptx-decode fills a gap that it can measure.
std::vector<int16_t> plugin_decode(const ExpectedStream &stream, bool silence_for_losses = false);

// The WAV file aptx-decode writes for those samples, header sizes filled in (or the "unknown
// length" ones of a stream that cannot seek).
std::string wav_bytes(const std::vector<int16_t> &samples, int rate, bool sized = true);

} // namespace testing_aptx
