#include "codec_names.h"

#include <stdio.h>

namespace aptx_host {

std::string hex_bytes(const std::vector<uint8_t> &bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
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

std::string codec_name(const std::vector<uint8_t> &c) {
    if (c.size() < 4) return "unknown";
    switch (c[3]) {
    case 0x00:
        return "SBC";
    case 0x01:
        return "MPEG-1,2 audio";
    case 0x02:
        return "AAC";
    case 0x04:
        return "ATRAC";
    case 0xff:
        break;
    default:
        return "codec 0x" + hex_bytes({c[3]});
    }
    if (c.size() < 10) return "vendor codec";
    const uint32_t vendor =
        uint32_t(c[4]) | uint32_t(c[5]) << 8 | uint32_t(c[6]) << 16 | uint32_t(c[7]) << 24;
    const uint16_t id = uint16_t(c[8] | c[9] << 8);
    if (vendor == 0x4f && id == 1) return "aptX";
    if (vendor == 0x4f && id == 2) return "aptX HD";
    if (vendor == 0xd7 && id == 0x24) return "aptX HD";
    if (vendor == 0xd7 && id == 0x02) return "aptX LL";
    if (vendor == 0x12d && id == 0xaa) return "LDAC";
    char text[48];
    snprintf(text, sizeof text, "vendor 0x%08x codec 0x%04x", vendor, id);
    return text;
}

} // namespace aptx_host
