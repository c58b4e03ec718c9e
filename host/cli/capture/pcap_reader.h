// Reading pcap and pcapng captures of Bluetooth HCI traffic: what Wireshark saves. Link types
// 201 (H4 with a direction word, as Wireshark converts Android's btsnoop), 254 (the Linux
// monitor, Wireshark's bluetooth-monitor interface) and 187 (H4 alone; the direction is then
// taken from the packet type where it can be, and left unknown for ACL data).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "btsnoop.h"

namespace aptx_host {

class PcapReader : public HciRecordSource {
  public:
    PcapReader() = default;
    PcapReader(const PcapReader &) = delete;
    PcapReader &operator=(const PcapReader &) = delete;
    ~PcapReader() override;

    // False with `failure` filled when this is no capture we read, or when this build reads none.
    bool open(const uint8_t *data, size_t size, Failure &failure);
    bool next(HciRecord &record, Failure &failure) override;
    uint64_t records() const override { return number_; }
    std::string description() const override;

  private:
    void *file_ = nullptr, *pcap_ = nullptr;
    int link_type_ = 0;
    bool pcapng_ = false;
    uint64_t number_ = 0;
};

} // namespace aptx_host
