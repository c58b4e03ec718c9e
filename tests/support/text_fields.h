// What a program prints, taken apart: its lines, the fields of a line, and tshark's times.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace testing_aptx {

// The pieces of `text` between the separators; a separator at the very end starts no piece.
inline std::vector<std::string> split(const std::string &text, char by) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(by, at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

inline std::vector<std::string> lines_of(const std::string &text) { return split(text, '\n'); }

// tshark's frame.time_epoch ("1765000000.008256000") in microseconds, truncated as our reader's
// are; 0 where it is empty (a simple packet block has none).
inline uint64_t epoch_us(const std::string &text) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return 0;
    const std::string fraction = (text.substr(dot + 1) + "000000").substr(0, 6);
    return std::stoull(text.substr(0, dot)) * 1000000u + std::stoull(fraction);
}

} // namespace testing_aptx
