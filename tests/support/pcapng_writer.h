// Writes pcapng files block by block, in either byte order, as the IETF opsawg draft lays them
// out: for what Wireshark's own tools do not write (big-endian sections, binary timestamp
// resolutions, simple and obsolete packet blocks, damaged blocks). And classic pcap files turned
// to the other byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace testing_aptx {

class PcapngWriter {
  public:
    // A section header in that byte order; the next one starts a section of its own.
    void section(bool big_endian);
    // An interface description; `resolution` is if_tsresol's byte (0 writes no option), and
    // `offset_s` if_tsoffset (0 writes none).
    void interface(uint16_t link_type, uint32_t snap_length = 262144, uint8_t resolution = 0,
                   int64_t offset_s = 0);
    // An enhanced packet block; `original` 0 is the packet's own length.
    void enhanced(uint32_t interface, uint64_t units, const std::vector<uint8_t> &packet,
                  uint32_t original = 0);
    void simple(const std::vector<uint8_t> &packet, uint32_t original = 0);
    void obsolete(uint16_t interface, uint64_t units, const std::vector<uint8_t> &packet,
                  uint32_t original = 0);
    // Any block, its body given (without type and lengths).
    void block(uint32_t type, const std::vector<uint8_t> &body);

    const std::vector<uint8_t> &bytes() const { return out_; }

  private:
    void u16(std::vector<uint8_t> &to, uint16_t v) const;
    void u32(std::vector<uint8_t> &to, uint32_t v) const;

    bool big_ = false;
    std::vector<uint8_t> out_;
};

// A classic pcap file (as editcap writes it, little-endian) with every header field in the
// other byte order, as a big-endian machine writes it.
std::vector<uint8_t> byte_swapped_pcap(const std::vector<uint8_t> &little_endian);

} // namespace testing_aptx
