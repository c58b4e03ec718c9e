/*
 * Formats bytes and handles as lowercase hex through small fixed buffers.
 */
#include "capture/codec_names.h"

#include <stdio.h>

namespace aptx_host {

std::string hex_bytes(const std::vector<uint8_t> &bytes) {
    std::string out;
    // Holds a space, two digits and the terminator.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes 1 and 171 give "01 ab", with no leading space.
        snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::string handle_name(uint16_t handle) {
    char text[16];
    snprintf(text, sizeof text, "handle 0x%03x", handle);
    return text;
}

} // namespace aptx_host
