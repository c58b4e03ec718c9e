// A capture's records, read from the start, whichever of the formats it is in: read twice, once
// for the streams' timing and once to decode.
#pragma once

#include <stdint.h>

#include <vector>

#include "capture/btsnoop.h"
#include "capture/pcap_reader.h"
#include "failure.h"

namespace aptx_host {

// A capture that cannot be read, or read no further, is a failure of the tool's input.
inline Failure input_failure(const CaptureError &error) {
    return error.failed ? Failure{kExitInput, error.message} : Failure{};
}

class Records {
  public:
    bool open(const std::vector<uint8_t> &bytes, bool is_pcap, CaptureError &failure) {
        is_pcap_ = is_pcap;
        return is_pcap ? pcap_.open(bytes.data(), bytes.size(), failure)
                       : btsnoop_.open(bytes.data(), bytes.size(), failure);
    }
    HciRecordSource &source() {
        return is_pcap_ ? static_cast<HciRecordSource &>(pcap_) : btsnoop_;
    }

  private:
    BtsnoopReader btsnoop_;
    PcapReader pcap_;
    bool is_pcap_ = false;
};

} // namespace aptx_host
