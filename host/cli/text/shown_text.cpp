/*
 * Makes text from the input printable. Both entry points share one pass over what utf8_text
 * returns, and differ only in whether a backslash is doubled.
 */
#include "text/shown_text.h"

#include <stdint.h>

#include "text/utf8_text.h"

namespace aptx_host {
namespace {

void octal(std::string &out, uint8_t b) {
    // Three octal digits, high bits first: 0x1b gives 0, 3 and 3, so \033.
    out.push_back('\\');
    out.push_back(char('0' + (b >> 6)));
    out.push_back(char('0' + (b >> 3 & 7)));
    out.push_back(char('0' + (b & 7)));
}

std::string shown(std::string_view bytes, bool escape_backslash) {
    const std::string text = utf8_text(bytes);
    std::string out;
    out.reserve(text.size());
    static const char kLetters[] = "abtnvfr"; // for 0x07 to 0x0d
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        // Doubled so that a backslash followed by n in the input does not read like an escaped
        // line feed.
        if (c == '\\' && escape_backslash) {
            out += "\\\\";
        } else if (c >= 0x07 && c <= 0x0d) {
            out.push_back('\\');
            out.push_back(kLetters[c - 0x07]);
        } else if (c < 0x20 || c == 0x7f) {
            octal(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() && uint8_t(text[i + 1]) < 0xa0) {
            // U+0080 to U+009F: valid UTF-8 (its second byte is a continuation) but a control.
            octal(out, c);
            // Takes the second byte too, so the loop does not meet it again: U+0085 comes out as
            // \302\205.
            octal(out, uint8_t(text[++i]));
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

} // namespace

std::string shown_text(std::string_view bytes) { return shown(bytes, true); }

std::string shown_line(std::string_view bytes) { return shown(bytes, false); }

} // namespace aptx_host
