/*
 * Tallies anomalies under their plural name, keeping place and detail from the first one only.
 */
#include "capture/capture_notes.h"

namespace aptx_host {

void CaptureNotes::note(const CaptureFrame &at, const AnomalyKind &kind,
                        const std::string &detail) {
    Anomaly &a = anomalies_[kind.many];
    // Once the list is full, further events are dropped while the count below still rises.
    if (kind.damage && events_.size() < kMaxAnomalyEvents)
        events_.push_back({at.record, at.timestamp_us, kind.many});
    if (a.count++ == 0) {
        a.one = kind.one;
        a.first_record = at.record;
        a.first_offset = at.offset;
        a.detail = detail;
    }
}

// The singular comes from the anomaly, the plural from its map key.
std::string counted(const std::string &many, const Anomaly &anomaly) {
    return std::to_string(anomaly.count) + " " + (anomaly.count == 1 ? anomaly.one : many);
}

} // namespace aptx_host
