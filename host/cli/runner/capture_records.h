// A capture's records, read from the start, whichever of the formats it is in: read twice, once
// for the streams' timing and once to decode.
#pragma once

#include "capture/btsnoop.h"
#include "capture/capture_bytes.h"
#include "capture/pcap_reader.h"
#include "failure.h"
#include "input/input_kind.h"

namespace aptx_host {

// A capture that cannot be read, or read no further, is a failure of the tool's input.
inline Failure input_failure(const CaptureError &error) {
    return error.failed ? Failure{kExitInput, error.message} : Failure{};
}

class Records {
  public:
    // `bytes`, read a block at a time, must outlive the records.
    bool open(CaptureBytes &bytes, Container format, CaptureError &failure) {
        is_pcap_ = format == Container::pcap || format == Container::pcapng;
        return is_pcap_ ? pcap_.open(bytes, format == Container::pcapng, failure)
                        : btsnoop_.open(bytes, failure);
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
