#include "capture_analyzer.h"

namespace aptx_host {

void CaptureAnalyzer::feed(const HciRecord &record) {
    notes_.reading(&record);
    hci_.feed(record);
    notes_.reading(nullptr);
}

} // namespace aptx_host
