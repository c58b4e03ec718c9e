// Test material: synthetic signals, their aptX encoding, and an independent reference decode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "signal_synth.h"
#include "variant.h"

namespace testing_aptx {

using aptx_host::make_signal;
using aptx_host::Signal;

inline std::vector<uint8_t> encode(const std::vector<int32_t> &pcm, bool hd) {
    return aptx_host::encode_aptx(pcm, hd);
}

// `frames` of music at 44.1 kHz from `seed`, encoded as the variant: made once for the test
// program and kept, since the damage tests cut the same clean stream in many ways.
const std::vector<uint8_t> &encoded_music(bool hd, size_t frames, uint32_t seed);

// libfreeaptx's plain decoder over all of `groups` at once, upper 16 bits of each sample taken
// arithmetically from the sign-extended 24-bit value.
std::vector<int16_t> reference_decode(const std::vector<uint8_t> &groups, bool hd);

// The same, but stopping like the plain decoder does for `payload` splits: each payload decoded
// into a room of `room_bytes`, the rest of it dropped.
std::vector<std::vector<int16_t>> reference_decode_payloads(const std::vector<uint8_t> &groups,
                                                            bool hd, size_t payload_bytes,
                                                            size_t room_bytes = 24576);

// The plain decoder over each of `payloads` in turn, each into a room of `room_bytes`, the rest of
// a payload dropped as the output fills.
std::vector<std::vector<int16_t>>
reference_decode_each(const std::vector<std::vector<uint8_t>> &payloads, bool hd,
                      size_t room_bytes = 24576);

inline size_t group_bytes(bool hd) { return aptx::group_bytes(aptx::variant_of(hd)); }

// A valid capability for the variant and rate, as a phone sends it: aptX under APT's IDs, aptX HD
// under Qualcomm's, stereo.
std::vector<uint8_t> capability(bool hd, int rate = 44100);

// Signal-to-noise ratio in dB of `got` against `want` (16-bit samples, same length).
double snr_db(const int16_t *want, const int16_t *got, size_t samples);

} // namespace testing_aptx
