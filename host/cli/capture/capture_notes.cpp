#include "capture_notes.h"

namespace aptx_host {

void CaptureNotes::note(const std::string &kind, const std::string &detail) {
    Anomaly &a = anomalies[kind];
    if (record_ != nullptr && anomaly_events.size() < kMaxAnomalyEvents)
        anomaly_events.push_back({record_->number, record_->timestamp_us, kind});
    if (a.count++ == 0 && record_ != nullptr) {
        a.first_record = record_->number;
        a.first_offset = record_->offset;
        a.detail = detail;
    }
}

} // namespace aptx_host
