#include "utf8_text.h"

#include <stdint.h>

namespace aptx_host {

size_t utf8_sequence_length(std::string_view s) {
    if (s.empty()) return 0;
    const uint8_t lead = uint8_t(s[0]);
    if (lead < 0x80) return 1;
    // The second byte's range is narrowed where it rules out overlong forms (E0, F0), the
    // surrogates (ED) and code points past U+10FFFF (F4); later bytes are plain continuations.
    size_t length = 0;
    uint8_t low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    const uint8_t second = uint8_t(s[1]);
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((uint8_t(s[i]) & 0xc0) != 0x80) return 0;
    }
    return length;
}

std::string utf8_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8_sequence_length(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        const uint8_t b = uint8_t(bytes[i++]); // 0x80 or more: ASCII is always well-formed
        out.push_back(char(0xc0 | b >> 6));
        out.push_back(char(0x80 | (b & 0x3f)));
    }
    return out;
}

std::string xml_text(std::string_view bytes) {
    const std::string text = utf8_text(bytes);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\'':
            out += "&apos;";
            continue;
        case '\t':
        case '\n':
        case '\r':
            out += "&#" + std::to_string(c) + ";";
            continue;
        default:
            break;
        }
        if (c < 0x20) { // U+2400 + c, as UTF-8
            out += "\xe2\x90";
            out.push_back(char(0x80 | c));
        } else if (c == 0xef && i + 2 < text.size() && uint8_t(text[i + 1]) == 0xbf &&
                   (uint8_t(text[i + 2]) & 0xfe) == 0xbe) {
            out += "\xef\xbf\xbd";
            i += 2;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

} // namespace aptx_host
