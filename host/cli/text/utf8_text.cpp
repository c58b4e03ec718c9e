/*
 * Turns byte strings of uncertain encoding into valid UTF-8, and from there into text that XML can
 * carry. utf8_sequence_length decides what counts as well-formed; utf8_text walks its input by
 * that answer and re-encodes a single byte wherever it gets 0. xml_text scans the result of
 * utf8_text, so it can rely on whole sequences. cp437_text stands apart: it goes through the table
 * and never tests for UTF-8.
 */
#include "text/utf8_text.h"

#include <stdint.h>

namespace aptx_host {
namespace {

// Code page 437's characters for the bytes 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, // 0x80
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5, // 0x88
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, // 0x90
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, // 0x98
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba, // 0xa0
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, // 0xa8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // 0xb0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, // 0xb8
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, // 0xc0
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, // 0xc8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, // 0xd0
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580, // 0xd8
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, // 0xe0
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229, // 0xe8
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248, // 0xf0
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0, // 0xf8
};

} // namespace

// A result of 0 gives no distance to move, so a caller that loops on it has to step over the byte
// itself.
size_t utf8_sequence_length(std::string_view s) {
    if (s.empty()) return 0;
    const uint8_t lead = uint8_t(s[0]);
    if (lead < 0x80) return 1;
    // The second byte's range is narrowed where it rules out overlong forms (E0, F0), the
    // surrogates (ED) and code points past U+10FFFF (F4); later bytes are plain continuations.
    size_t length = 0;
    uint8_t low = 0x80, high = 0xbf;
    // C0 and C1 are left out because they could only begin overlong forms: C0 80 would be a second
    // spelling of NUL.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes; ED A0 80 would be the surrogate
        // U+D800.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // Must come before s[1] is read; a sequence cut off by the end of the input counts as
    // malformed.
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
        // After a malformed byte the test starts afresh at the next one, so a euro sign cut to E2
        // 82 becomes U+00E2 and U+0082.
        const size_t n = utf8_sequence_length(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        const uint8_t b = uint8_t(bytes[i++]); // 0x80 or more: ASCII is always well-formed
        // E9 gives C0 | 3 = C3, then 80 | 29 = A9 (hex), the UTF-8 of U+00E9.
        out.push_back(char(0xc0 | b >> 6));
        out.push_back(char(0x80 | (b & 0x3f)));
    }
    return out;
}

std::string cp437_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const uint8_t b = uint8_t(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        const uint16_t c = kCp437High[b - 0x80]; // all below U+0800 or from U+0800: 2 or 3 bytes
        if (c < 0x800) {
            out.push_back(char(0xc0 | c >> 6));
        } else {
            // Three-byte form: B0 maps to U+2591, which comes out as E2 96 91.
            out.push_back(char(0xe0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3f)));
        }
        out.push_back(char(0x80 | (c & 0x3f)));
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
            // c is below 0x20, so the OR yields a valid continuation byte: ESC (1B) becomes E2 90
            // 9B, U+241B.
            out.push_back(char(0x80 | c));
        } else if (c == 0xef && i + 2 < text.size() && uint8_t(text[i + 1]) == 0xbf &&
                   (uint8_t(text[i + 2]) & 0xfe) == 0xbe) {
            // The mask 0xfe lets one test match both EF BF BE and EF BF BF. The index skips two
            // bytes here and the loop adds the third.
            out += "\xef\xbf\xbd";
            i += 2;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

} // namespace aptx_host
