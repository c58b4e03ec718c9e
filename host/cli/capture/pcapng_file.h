// The pcapng format, as the IETF opsawg's draft describes it: sections (each with its own byte
// order and interfaces), interface descriptions (link type, snap length, timestamp resolution
// and offset), and packets in enhanced, simple or the obsolete packet blocks. Other blocks
// (name resolution, statistics, custom) are passed over.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "capture/pcap_packet.h"

namespace aptx_host {

// Timestamp units per second: 10^-exponent, or 2^-exponent where `binary`.
struct TimestampResolution {
    bool binary = false;
    uint8_t exponent = 6;
};

// A timestamp in an interface's units, in microseconds since the epoch (truncated, as libpcap
// and Wireshark's microsecond views do); `offset_s` is the interface's if_tsoffset.
uint64_t pcapng_microseconds(uint64_t units, TimestampResolution resolution, int64_t offset_s);

class PcapngFile {
  public:
    struct Interface {
        uint32_t link_type = 0, snap_length = 0;
        TimestampResolution resolution;
        int64_t offset_s = 0;
    };

    explicit PcapngFile(CaptureBytes &bytes) : block_(bytes) {}
    // Reads the first section header; false with `why` when it is not one we read.
    bool open(std::string &why);
    // The next packet of any interface; its bytes stay valid until the next call.
    PacketRead next(PcapPacket &packet, std::string &why);
    // Every interface so far, those of earlier sections first: a packet's interface_id indexes it.
    const std::vector<Interface> &interfaces() const { return interfaces_; }

  private:
    enum class Block { done, more, damaged };
    Block read_block(std::string &why);
    Block take_section(std::string &why);
    Block take_interface(std::string &why);
    bool take_packet(PcapPacket &packet, std::string &why);
    bool interface_of(uint32_t local, uint32_t &global, std::string &why) const;

    CaptureBlock block_;
    FileByteOrder order_;
    uint32_t type_ = 0, length_ = 0; // of the block just read
    std::vector<Interface> interfaces_;
    size_t section_first_ = 0; // the current section's interface 0 in interfaces_
};

} // namespace aptx_host
