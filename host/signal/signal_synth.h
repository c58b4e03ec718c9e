// Music-like test signals and their aptX encoding, for the demo and the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace aptx_host {

enum class Signal { chord, sweep, noise, music };

// Interleaved stereo, signed 24-bit values in int32_t. Deterministic for a given seed.
std::vector<int32_t> make_signal(Signal kind, size_t frames, int rate, uint32_t seed = 1);

// The codeword groups that libfreeaptx's encoder makes of `pcm`, flushed to the end.
std::vector<uint8_t> encode_aptx(const std::vector<int32_t> &pcm, bool hd);

} // namespace aptx_host
