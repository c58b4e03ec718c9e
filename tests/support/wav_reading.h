// Reading back a WAV file that a test had written, from a string or a vector of its bytes, on
// any system the tests run on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace testing_aptx {

template <typename Bytes> uint32_t le32_at(const Bytes &s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
template <typename Bytes> uint16_t le16_at(const Bytes &s, size_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
// Where a WAV file's (RIFF's or RF64's) data chunk starts, found by walking its chunks; the
// file's size where it has none.
template <typename Bytes> size_t wav_data_at(const Bytes &wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        if (wav[at] == 'd' && wav[at + 1] == 'a' && wav[at + 2] == 't' && wav[at + 3] == 'a')
            return at + 8;
        const uint64_t size = le32_at(wav, at + 4);
        at += size_t(8 + size + (size & 1));
    }
    return wav.size();
}
// The audio of a WAV file: its data chunk to the end, whatever its header says of its size.
inline std::string wav_audio(const std::string &wav) { return wav.substr(wav_data_at(wav)); }
// 16-bit little-endian samples from byte `from` on.
template <typename Bytes> std::vector<int16_t> samples_of(const Bytes &pcm, size_t from = 0) {
    std::vector<int16_t> out((pcm.size() - from) / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(le16_at(pcm, from + 2 * i));
    return out;
}

} // namespace testing_aptx
