// The anomaly log that every protocol layer of the capture reader writes to: what in the capture
// could not be used, counted by kind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "capture/capture_frame.h"

namespace aptx_host {

// One record that could not be used, with when it was captured.
struct AnomalyEvent {
    uint64_t record = 0, timestamp_us = 0;
    std::string kind;
};

// A kind of anomaly, as a count of one and a count of several name it.
struct AnomalyKind {
    const char *one, *many;
    bool damage = true; // false for what is set aside but harms no audio (a packet captured twice)
};

// Something in the capture that could not be used, counted by kind, with where it first occurred.
struct Anomaly {
    std::string one; // the kind's name for a count of one
    uint64_t count = 0;
    uint64_t first_record = 0, first_offset = 0;
    std::string detail;
};

class CaptureNotes {
  public:
    static constexpr size_t kMaxAnomalyEvents = 100000;

    // Something of kind `kind` in the frame `at` could not be used.
    void note(const CaptureFrame &at, const AnomalyKind &kind, const std::string &detail = "");

    // By the kind's name for several.
    const std::map<std::string, Anomaly> &anomalies() const { return anomalies_; }
    // Each of them that is damage, up to kMaxAnomalyEvents.
    const std::vector<AnomalyEvent> &events() const { return events_; }

  private:
    std::map<std::string, Anomaly> anomalies_;
    std::vector<AnomalyEvent> events_;
};

// "1 ACL continuation fragment with no start", "2 ACL continuation fragments with no start".
std::string counted(const std::string &many, const Anomaly &anomaly);

} // namespace aptx_host
