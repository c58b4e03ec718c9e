// What every protocol layer of the capture reader shares: the record being read, and a count of
// what in the capture could not be used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "btsnoop.h"

namespace aptx_host {

// One record that could not be used, with when it was captured.
struct AnomalyEvent {
    uint64_t record = 0, timestamp_us = 0;
    std::string kind;
};

// Something in the capture that could not be used, counted by kind, with where it first occurred.
struct Anomaly {
    uint64_t count = 0;
    uint64_t first_record = 0, first_offset = 0;
    std::string detail;
};

class CaptureNotes {
  public:
    static constexpr size_t kMaxAnomalyEvents = 100000;

    void reading(const HciRecord *record) { record_ = record; }
    const HciRecord *record() const { return record_; }
    void note(const std::string &kind, const std::string &detail = "");
    // The direction of a packet from the other side of the link than one that went `received`:
    // the opposite, or the same where the capture does not record directions (all of them then
    // read as sent).
    bool other_side(bool received) const {
        return record_ != nullptr && !record_->direction_known ? received : !received;
    }
    bool direction_known() const { return record_ == nullptr || record_->direction_known; }

    std::map<std::string, Anomaly> anomalies;
    std::vector<AnomalyEvent> anomaly_events; // each of them, up to kMaxAnomalyEvents

  private:
    const HciRecord *record_ = nullptr;
};

// Little-endian 16 bits, as HCI, L2CAP and AVDTP send them.
inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

} // namespace aptx_host
