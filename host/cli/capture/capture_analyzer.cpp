/*
 * Points current_ at the record only while hci_ works through it.
 */
#include "capture/capture_analyzer.h"

namespace aptx_host {

void CaptureAnalyzer::feed(const HciRecord &record) {
    current_ = &record;
    hci_.feed(record);
    current_ = nullptr;
}

} // namespace aptx_host
