// The A2DP codecs that the capture reader knows, in the manner of btmon's a2dp.c: one table keyed
// by media codec type and, for vendor-specific codecs, vendor and codec ID. Each row gives the
// codec's name, whether it is aptX or aptX HD, and how its capability names the sampling rate.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "variant.h"

namespace aptx_host {

// A capability: the media codec element, category byte first (codec type in byte 3, a vendor
// codec's vendor ID in bytes 4 to 7 and its codec ID in bytes 8 and 9).
using Capability = std::vector<uint8_t>;

struct A2dpCodec {
    uint8_t type;                         // media codec type
    uint32_t vendor;                      // vendor-specific codecs (type 0xFF) only
    uint16_t id;                          // vendor-specific codecs only
    const char *name;                     // as the table and messages print it
    std::optional<aptx::Variant> variant; // aptX's rows; the plug-in decides what it takes
    int32_t (*rate)(const Capability &);  // Hz, 0 when it names none; null where we read none
};

// The row that `capability` matches, or null for a codec the table does not know.
const A2dpCodec *find_a2dp_codec(const Capability &capability);

// "SBC", "AAC", "aptX", "aptX HD", or what is known of a codec not in the table ("codec 0x05",
// "vendor 0x... codec 0x...").
std::string codec_name(const Capability &capability);
// aptX or aptX HD, or nothing for another codec: as the plug-in takes the capability.
std::optional<aptx::Variant> aptx_variant(const Capability &capability);
// aptX HD's vendor and codec ID, too short for the plug-in to read them both.
bool aptx_cut_short(const Capability &capability);
// The sampling rate the configuration names, 0 when it names none we read.
int32_t configured_rate(const Capability &capability);

} // namespace aptx_host
