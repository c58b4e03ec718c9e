/*
 * Converts between hex text, a variant with its rate, and the capability bytes that describe them.
 * Whether a capability is aptX HD is left to aptx_variant, so the answer follows the plug-in's
 * reading.
 */
#include "capability.h"

#include "aptx_capability.h"
#include "capture/a2dp_codecs.h"
#include "decode_budget.h"
#include "variant.h"

namespace aptx_host {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bit that names `rate`, or the default rate's for one that aptX has not.
uint8_t frequency_bit(int rate) {
    const uint8_t bit = aptx::rate_bit(rate);
    return bit != 0 ? bit : aptx::rate_bit(aptx::kDefaultRate);
}

} // namespace

bool parse_hex(const std::string &text, std::vector<uint8_t> &out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',' || c == '\t') {
            // Separators may stand only between whole bytes: "07 09" passes, "0 709" does not.
            if (high >= 0) return false; // a lone nibble
            continue;
        }
        const int d = hex_digit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    // Rejects an odd digit count and text without digits. After a failure out may hold the bytes
    // read so far, so check the result first.
    return high < 0 && !out.empty();
}

std::vector<uint8_t> capability_for(bool hd, int rate) {
    // Both layouts carry this byte at index 10; the second byte counts those after it, 9 or 13.
    const uint8_t frequency = uint8_t(frequency_bit(rate) | 0x02); // and stereo
    if (hd) {
        return {0x07, 0x0d, 0x00,      0xff, 0xd7, 0x00, 0x00, 0x00,
                0x24, 0x00, frequency, 0x00, 0x00, 0x00, 0x00};
    }
    return {0x07, 0x09, 0x00, 0xff, 0x4f, 0x00, 0x00, 0x00, 0x01, 0x00, frequency};
}

bool capability_is_hd(const std::vector<uint8_t> &c) {
    // An empty optional equals no variant, so other codecs give false.
    return aptx_variant(c) == aptx::Variant::aptx_hd;
}

const char *variant_name(bool hd) { return hd ? "aptX HD" : "aptX"; }

size_t max_payload_bytes(bool hd) {
    // Dividing first keeps the limit at whole codeword groups, eight samples each.
    return aptx::kPcm16Samples / 8 * aptx::group_bytes(aptx::variant_of(hd));
}

} // namespace aptx_host
