// The classic pcap format: a file header with one link type, then records, in the byte order of
// its writer, with microsecond or nanosecond timestamps by its magic.
#pragma once

#include <stdint.h>

#include <string>

#include "capture/pcap_packet.h"

namespace aptx_host {

class PcapFile {
  public:
    explicit PcapFile(CaptureBytes &bytes) : block_(bytes) {}
    // Reads the file header; false with `why` when it is not one we read.
    bool open(std::string &why);
    // The next record; its bytes stay valid until the next call.
    PacketRead next(PcapPacket &packet, std::string &why);
    uint32_t link_type() const { return link_type_; }

  private:
    CaptureBlock block_;
    FileByteOrder order_;
    bool nanoseconds_ = false;
    uint32_t link_type_ = 0;
};

} // namespace aptx_host
