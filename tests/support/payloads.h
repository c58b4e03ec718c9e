// A stream cut into payloads, and what the plug-in delivers for each payload of a fresh stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace testing_aptx {

using Payloads = std::vector<std::vector<uint8_t>>;
using Delivered = std::vector<std::vector<int16_t>>; // per payload, by tag

// `groups` cut into payloads of `payload_bytes`, the last one of what is left.
Payloads cut(const std::vector<uint8_t> &groups, size_t payload_bytes);
// Whole payloads only, the first of `first_bytes` and the others of `payload_bytes`: what is
// left after the last is not sent.
Payloads cut(const std::vector<uint8_t> &groups, size_t first_bytes, size_t payload_bytes);

// Every payload through new_codec_stream's decode, tagged by its index; at most one sink call a
// payload is checked on the way.
Delivered decode_payloads(const Payloads &payloads, bool hd);

size_t total(const Delivered &per_payload);

// Samples delivered for payloads [from, to).
size_t samples_in(const Delivered &per_payload, size_t from, size_t to);

// Replaces `count` groups, counted across the payloads from group `first` of the stream on, with
// random bytes from `seed`: a burst of noise as a damaged link delivers it.
void fill_noise(Payloads &payloads, size_t first, size_t count, bool hd, uint32_t seed);

// Group `index` of the stream, counted across the payloads.
const uint8_t *group_at(const Payloads &payloads, size_t index, bool hd);
uint8_t *group_at(Payloads &payloads, size_t index, bool hd);

// Whether a group keeps to the stream's parity cycle where it stands: its parity bit (bit 13 of
// both channels' words for aptX, bit 19 for aptX HD, exclusive-ored) set for every 8th group of
// the stream and clear for the others.
bool keeps_cycle(const uint8_t *group, bool hd, size_t index);

// Flips the group's parity bit where needed so that it keeps to the cycle at `index`, or breaks it.
void set_cycle(uint8_t *group, bool hd, size_t index, bool keep);

} // namespace testing_aptx
