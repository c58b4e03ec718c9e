// What a stream is, decided once where it is found and carried with it to its decode: the codec
// variant, the rate and where that came from, and what its packets carried before the payload.
#pragma once

#include <stdint.h>

#include "variant.h"

namespace aptx_host {

enum class RateFrom { none, capability, timing, option };

// "capability", "timing", "option"; "" for none.
constexpr const char *rate_from_name(RateFrom from) {
    switch (from) {
    case RateFrom::capability:
        return "capability";
    case RateFrom::timing:
        return "timing";
    case RateFrom::option:
        return "option";
    case RateFrom::none:
        break;
    }
    return "";
}

struct StreamFormat {
    aptx::Variant variant = aptx::Variant::aptx;
    int32_t rate = 0; // Hz; 0 where it is not known
    RateFrom rate_from = RateFrom::none;
    bool rtp = false;    // a capture's packets carried an RTP header, removed before decoding
    bool scms_t = false; // and SCMS-T's content protection byte
    bool hd() const { return variant == aptx::Variant::aptx_hd; }
};

} // namespace aptx_host
