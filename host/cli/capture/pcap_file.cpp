/*
 * Reads a pcap capture one record at a time. The file header settles the byte order, timestamp
 * unit and link type that every record is then read with, so open() must succeed before next() is
 * called. A packet's data points into the shared block buffer, which the following next() starts
 * afresh, so it has to be used or copied before then.
 */
#include "capture/pcap_file.h"

namespace aptx_host {
namespace {

constexpr size_t kFileHeader = 24, kRecordHeader = 16;
constexpr uint32_t kMicroMagic = 0xa1b2c3d4, kNanoMagic = 0xa1b23c4d;

uint32_t swapped(uint32_t v) { return v >> 24 | (v >> 8 & 0xff00) | (v << 8 & 0xff0000) | v << 24; }

} // namespace

bool PcapFile::open(std::string &why) {
    if (!block_.fill(kFileHeader)) {
        why = "truncated pcap file header (" + std::to_string(block_.size()) + " of 24 bytes)";
        return false;
    }
    const uint8_t *h = block_.data();
    const uint32_t magic = FileByteOrder{true}.u32(h);
    // The magic was read as big-endian: bytes d4 c3 b2 a1 give 0xd4c3b2a1, which matches only once
    // swapped, so the file is little-endian.
    order_.big = magic == kMicroMagic || magic == kNanoMagic;
    if (!order_.big && swapped(magic) != kMicroMagic && swapped(magic) != kNanoMagic) {
        why = "no pcap magic";
        return false;
    }
    nanoseconds_ = magic == kNanoMagic || swapped(magic) == kNanoMagic;
    const uint16_t major = order_.u16(h + 4), minor = order_.u16(h + 6);
    if (major != 2) {
        why = "pcap version " + std::to_string(major) + "." + std::to_string(minor) +
              " is not supported (only 2.x)";
        return false;
    }
    // The upper bits of the link type field hold FCS details, not the type.
    link_type_ = order_.u32(h + 20) & 0x03ffffff;
    return true;
}

PacketRead PcapFile::next(PcapPacket &p, std::string &why) {
    block_.start();
    const uint64_t at = block_.offset();
    if (!block_.fill(kRecordHeader)) {
        // Running out exactly between two records is the normal end; a partial header is damage.
        if (block_.size() == 0) return PacketRead::end;
        why = "truncated: the record at offset " + std::to_string(at) + " has " +
              std::to_string(block_.size()) + " of its 16 header bytes";
        return PacketRead::damaged;
    }
    const uint8_t *h = block_.data();
    const uint32_t seconds = order_.u32(h), fraction = order_.u32(h + 4);
    const uint32_t captured = order_.u32(h + 8), original = order_.u32(h + 12);
    // Checked before the fill, so that a corrupt length is not used as a read size.
    if (captured > kMaxCaptureBlock) {
        why = "the record at offset " + std::to_string(at) + " claims " + std::to_string(captured) +
              " captured bytes, more than a capture's record holds";
        return PacketRead::damaged;
    }
    // The size counts from the start of the block, header included: 60 captured bytes ask for 76.
    if (!block_.fill(kRecordHeader + captured)) {
        why = cut_block("the record", at, captured, block_.size() - kRecordHeader);
        return PacketRead::damaged;
    }
    p = PcapPacket{};
    p.offset = at;
    p.link_type = link_type_;
    // Widened first, as seconds times a million overflows 32 bits; nanoseconds are cut down, 1999
    // becoming 1.
    p.timestamp_us = uint64_t(seconds) * 1000000u + (nanoseconds_ ? fraction / 1000 : fraction);
    p.data = block_.data() + kRecordHeader;
    p.captured = captured;
    p.original = original;
    return PacketRead::packet;
}

} // namespace aptx_host
