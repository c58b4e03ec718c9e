#include "capture_notes.h"

namespace aptx_host {

void CaptureNotes::note(const CaptureFrame &at, const std::string &kind,
                        const std::string &detail) {
    Anomaly &a = anomalies_[kind];
    if (events_.size() < kMaxAnomalyEvents) events_.push_back({at.record, at.timestamp_us, kind});
    if (a.count++ == 0) {
        a.first_record = at.record;
        a.first_offset = at.offset;
        a.detail = detail;
    }
}

} // namespace aptx_host
