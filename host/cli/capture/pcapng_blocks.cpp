// The pcapng blocks that describe an interface and that carry its packets.
#include "capture/pcapng_file.h"

namespace aptx_host {
namespace {

constexpr uint32_t kSimplePacket = 3, kObsoletePacket = 2;
constexpr uint16_t kEndOfOptions = 0, kTimestampResolution = 9, kTimestampOffset = 14;

uint64_t power_of_ten(uint8_t exponent) {
    uint64_t v = 1;
    for (uint8_t i = 0; i < exponent; ++i)
        v *= 10;
    return v;
}

} // namespace

uint64_t pcapng_microseconds(uint64_t units, TimestampResolution r, int64_t offset_s) {
    const uint64_t per_second = r.binary ? uint64_t(1) << r.exponent : power_of_ten(r.exponent);
    const uint64_t seconds = units / per_second, fraction = units % per_second;
    uint64_t us;
    if (!r.binary) {
        us = r.exponent >= 6 ? fraction / power_of_ten(uint8_t(r.exponent - 6))
                             : fraction * power_of_ten(uint8_t(6 - r.exponent));
    } else if (r.exponent <= 44) { // fraction * 10^6 stays within 64 bits
        us = fraction * 1000000u >> r.exponent;
    } else {
        us = (fraction >> (r.exponent - 44)) * 1000000u >> 44;
    }
    // Before the epoch is where no Bluetooth capture was made: such a time counts as 0.
    const int64_t whole = int64_t(seconds) + offset_s;
    return whole < 0 ? 0 : uint64_t(whole) * 1000000u + us;
}

// Link type, snap length, and the options that say how its timestamps count.
PcapngFile::Block PcapngFile::take_interface(std::string &why) {
    const uint8_t *b = block_.data();
    const std::string where = "the interface block at offset " + std::to_string(block_.offset());
    if (length_ < 20) {
        why = where + " is too short";
        return Block::damaged;
    }
    Interface i;
    i.link_type = order_.u16(b + 8);
    i.snap_length = order_.u32(b + 12);
    for (size_t at = 16; at + 4 <= length_ - 4;) {
        const uint16_t code = order_.u16(b + at), size = order_.u16(b + at + 2);
        if (code == kEndOfOptions) break;
        if (size > length_ - 4 - at - 4) {
            why = where + " has an option longer than the block";
            return Block::damaged;
        }
        const uint8_t *value = b + at + 4;
        if (code == kTimestampResolution && size == 1) {
            i.resolution = {bool(value[0] & 0x80), uint8_t(value[0] & 0x7f)};
            if (i.resolution.exponent > (i.resolution.binary ? 63 : 19)) {
                why = where + " has a timestamp resolution finer than 64 bits count";
                return Block::damaged;
            }
        } else if (code == kTimestampOffset && size == 8) {
            i.offset_s = int64_t(order_.u64(value));
        }
        at += 4 + (size + 3u) / 4 * 4;
    }
    interfaces_.push_back(i);
    return Block::more;
}

// An enhanced packet block names its interface; a simple one is of interface 0 and has no time;
// the obsolete packet block holds the same as an enhanced one in other places.
bool PcapngFile::take_packet(PcapPacket &p, std::string &why) {
    const uint8_t *b = block_.data();
    const std::string where = "the packet block at offset " + std::to_string(block_.offset());
    const bool simple = type_ == kSimplePacket, obsolete = type_ == kObsoletePacket;
    const size_t header = simple ? 12 : 28; // before the packet's bytes, from the block's start
    if (length_ < header + 4) {
        why = where + " is too short";
        return false;
    }
    p = PcapPacket{};
    p.offset = block_.offset();
    const uint32_t local = simple ? 0 : obsolete ? order_.u16(b + 8) : order_.u32(b + 8);
    if (!interface_of(local, p.interface_id, why)) return false;
    const Interface &i = interfaces_[p.interface_id];
    p.link_type = i.link_type;
    const size_t room = length_ - header - 4;
    if (simple) {
        p.original = order_.u32(b + 8);
        uint32_t captured = p.original;
        if (i.snap_length != 0 && captured > i.snap_length) captured = i.snap_length;
        p.captured = uint32_t(captured > room ? room : captured);
    } else {
        const uint64_t units = uint64_t(order_.u32(b + 12)) << 32 | order_.u32(b + 16);
        p.timestamp_us = pcapng_microseconds(units, i.resolution, i.offset_s);
        p.captured = order_.u32(b + 20);
        p.original = order_.u32(b + 24);
        if (p.captured > room) {
            why = where + " claims " + std::to_string(p.captured) + " captured bytes in " +
                  std::to_string(room);
            return false;
        }
    }
    p.data = b + header;
    return true;
}

} // namespace aptx_host
