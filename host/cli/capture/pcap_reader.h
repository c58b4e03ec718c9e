// Reading pcap and pcapng captures of Bluetooth HCI traffic: what Wireshark saves, on every
// platform, read here rather than through libpcap, which refuses a pcapng whose interfaces
// have different link types. Every interface is read; packets of link types 201 (H4 with a
// direction word, as Wireshark converts Android's btsnoop), 254 (the Linux monitor,
// Wireshark's bluetooth-monitor interface) and 187 (H4 alone; the direction is then taken from
// the packet type where it can be, and left unknown for ACL data) are taken, from any interface,
// each with its interface's ID; the others are passed over and counted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/btsnoop.h"
#include "capture/pcap_file.h"
#include "capture/pcapng_file.h"

namespace aptx_host {

class PcapReader : public HciRecordSource {
  public:
    PcapReader() = default;
    PcapReader(const PcapReader &) = delete;
    PcapReader &operator=(const PcapReader &) = delete;
    ~PcapReader() override;

    // False with `failure` filled when this is no capture we read. A pcapng is refused when
    // none of the interfaces it describes before its first packet is Bluetooth HCI.
    bool open(const uint8_t *data, size_t size, CaptureError &failure);
    // The same, read from `bytes` as it goes, which must outlive the reader.
    bool open(CaptureBytes &bytes, bool pcapng, CaptureError &failure);
    bool next(HciRecord &record, CaptureError &failure) override;
    uint64_t records() const override { return number_; }
    std::string description() const override;
    PassedOver passed_over() const override;

  private:
    PacketRead read(PcapPacket &packet, std::string &why);
    bool refuse_other_link_types(CaptureError &failure) const;
    std::vector<uint32_t> link_types(bool bluetooth) const;

    std::unique_ptr<MemoryCaptureBytes> memory_;
    std::unique_ptr<PcapFile> pcap_;
    std::unique_ptr<PcapngFile> pcapng_;
    // The first packet of a pcapng, read to see its interfaces, before it is handed out.
    PcapPacket first_;
    PacketRead first_read_ = PacketRead::end;
    std::string first_why_;
    bool first_pending_ = false;
    uint64_t number_ = 0;
    PassedOver passed_;
};

} // namespace aptx_host
