/*
 * Builds a pcapng capture in memory, and separately turns a classic pcap to the other byte order.
 * Each packet or header method fills a local body and passes it to block(), which frames it and
 * appends it to the shared output. The byte order set by section() holds for all that follows, so
 * it comes before the blocks it should govern; until then the order is little-endian.
 */
#include "pcapng_writer.h"

#include <utility>

namespace testing_aptx {

void PcapngWriter::u16(std::vector<uint8_t> &to, uint16_t v) const {
    // The cast keeps the low byte: 0x1234 becomes 12 34 in big-endian order and 34 12 in
    // little-endian.
    to.push_back(uint8_t(big_ ? v >> 8 : v));
    to.push_back(uint8_t(big_ ? v : v >> 8));
}

void PcapngWriter::u32(std::vector<uint8_t> &to, uint32_t v) const {
    u16(to, uint16_t(big_ ? v >> 16 : v));
    u16(to, uint16_t(big_ ? v : v >> 16));
}

void PcapngWriter::block(uint32_t type, const std::vector<uint8_t> &body) {
    // The 12 bytes are the type and the two copies of the length; the body counts with its
    // padding. A body of 5 bytes is padded to 8, so the length is 20.
    const uint32_t length = uint32_t(12 + (body.size() + 3) / 4 * 4);
    u32(out_, type);
    u32(out_, length);
    out_.insert(out_.end(), body.begin(), body.end());
    // The outer remainder keeps a body that is already a multiple of 4 from gaining 4 more bytes.
    out_.resize(out_.size() + (4 - body.size() % 4) % 4, 0);
    u32(out_, length);
}

void PcapngWriter::section(bool big_endian) {
    // Set before the body is built, because the byte-order magic must itself be in the new order.
    big_ = big_endian;
    std::vector<uint8_t> body;
    u32(body, 0x1a2b3c4d); // byte-order magic
    u16(body, 1);          // version 1.0
    u16(body, 0);
    u32(body, 0xffffffff); // section length not given
    u32(body, 0xffffffff);
    block(0x0a0d0d0a, body);
}

void PcapngWriter::interface(uint16_t link_type, uint32_t snap_length, uint8_t resolution,
                             int64_t offset_s) {
    std::vector<uint8_t> body;
    u16(body, link_type);
    u16(body, 0);
    u32(body, snap_length);
    if (resolution != 0) {
        u16(body, 9); // if_tsresol, one byte and its padding
        u16(body, 1);
        body.insert(body.end(), {resolution, 0, 0, 0});
    }
    if (offset_s != 0) {
        u16(body, 14); // if_tsoffset, 64 bits of seconds in the section's order
        u16(body, 8);
        // u32 orders only the bytes within a word, so the order of the two words is chosen here.
        u32(body, uint32_t(big_ ? uint64_t(offset_s) >> 32 : uint64_t(offset_s)));
        u32(body, uint32_t(big_ ? uint64_t(offset_s) : uint64_t(offset_s) >> 32));
    }
    u32(body, 0); // opt_endofopt
    block(1, body);
}

void PcapngWriter::enhanced(uint32_t interface, uint64_t units, const std::vector<uint8_t> &p,
                            uint32_t original) {
    std::vector<uint8_t> body;
    u32(body, interface);
    // Unlike if_tsoffset, the high word goes first in either byte order.
    u32(body, uint32_t(units >> 32));
    u32(body, uint32_t(units));
    // The length without padding, by which a reader tells the packet from the zeros that block()
    // adds.
    u32(body, uint32_t(p.size()));
    u32(body, original != 0 ? original : uint32_t(p.size()));
    body.insert(body.end(), p.begin(), p.end());
    block(6, body);
}

void PcapngWriter::simple(const std::vector<uint8_t> &p, uint32_t original) {
    std::vector<uint8_t> body;
    u32(body, original != 0 ? original : uint32_t(p.size()));
    body.insert(body.end(), p.begin(), p.end());
    block(3, body);
}

void PcapngWriter::obsolete(uint16_t interface, uint64_t units, const std::vector<uint8_t> &p,
                            uint32_t original) {
    std::vector<uint8_t> body;
    u16(body, interface);
    u16(body, 0); // drops count
    u32(body, uint32_t(units >> 32));
    u32(body, uint32_t(units));
    u32(body, uint32_t(p.size()));
    u32(body, original != 0 ? original : uint32_t(p.size()));
    body.insert(body.end(), p.begin(), p.end());
    block(2, body);
}

std::vector<uint8_t> byte_swapped_pcap(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out = in;
    auto swap = [&](size_t at, size_t n) {
        for (size_t i = 0; i < n / 2; ++i)
            std::swap(out[at + i], out[at + n - 1 - i]);
    };
    if (out.size() < 24) return out;
    // Magic; major and minor version; zone, accuracy, snap length and link type.
    for (auto [at, n] :
         {std::pair<size_t, size_t>{0, 4}, {4, 2}, {6, 2}, {8, 4}, {12, 4}, {16, 4}, {20, 4}})
        swap(at, n);
    for (size_t at = 24; at + 16 <= out.size();) {
        // Read from the untouched input, as little-endian, since the output's copy is about to be
        // turned.
        const uint32_t captured = uint32_t(in[at + 8]) | uint32_t(in[at + 9]) << 8 |
                                  uint32_t(in[at + 10]) << 16 | uint32_t(in[at + 11]) << 24;
        // Only the four header fields are turned; the packet's bytes stay as they are.
        for (size_t field = 0; field < 16; field += 4)
            swap(at + field, 4);
        at += 16 + captured;
    }
    return out;
}

} // namespace testing_aptx
