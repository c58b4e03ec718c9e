// The A2DP codec capabilities that aptx-decode hands the plug-in for a raw stream, and what it
// reads back from one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace aptx_host {

// "07 09 00 ff ..." or "070900ff..." into bytes; false on anything else.
bool parse_hex(const std::string &text, std::vector<uint8_t> &out);

// The capability a phone would send for the variant and rate.
std::vector<uint8_t> capability_for(bool hd, int rate);

// Whether a capability names aptX HD (by either of its vendor/codec IDs).
bool capability_is_hd(const std::vector<uint8_t> &capability);

// "aptX" or "aptX HD".
const char *variant_name(bool hd);

// The most a payload may hold: what the plug-in decodes into its output room at once (1,024
// codeword groups). Past that it drops the rest of the payload.
size_t max_payload_bytes(bool hd);

} // namespace aptx_host
