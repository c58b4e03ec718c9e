#include "capture_plot.h"

#include <algorithm>

namespace aptx_host {

void CapturePlot::packet(const CaptureStream &s, uint64_t timestamp_us, uint64_t record,
                         size_t groups) {
    if (packets_++ == 0) {
        first_us_ = timestamp_us;
        plot_.set_payload_seconds(double(groups) * 4 / rate_);
    }
    // Capture clocks can step back; the picture keeps to its own order.
    last_us_ = std::max(last_us_, timestamp_us);
    record_ = record;
    const double t = seconds(std::max(timestamp_us, first_us_));
    plot_.packet(t);
    if (s.rtp_lost > rtp_lost_) {
        plot_.event({PlotEvent::lost, t, packets_, record, s.rtp_lost - rtp_lost_, ""});
        rtp_lost_ = s.rtp_lost;
    }
}

void CapturePlot::audio(const int16_t *pcm, size_t samples, uint64_t timestamp_us) {
    plot_.audio(pcm, samples, seconds(std::max(timestamp_us, first_us_)));
}

void CapturePlot::decoded(uint64_t, uint64_t lost_samples) {
    if (lost_samples == 0) return;
    plot_.event({PlotEvent::resync, seconds(last_us_), packets_, record_, lost_samples, ""});
}

void CapturePlot::damaged(const std::vector<AnomalyEvent> &events) {
    if (packets_ == 0) return;
    for (const AnomalyEvent &e : events) {
        if (e.timestamp_us < first_us_ || e.timestamp_us > last_us_) continue;
        plot_.event({PlotEvent::damaged, seconds(e.timestamp_us), 0, e.record, 0, e.kind});
    }
}

std::string CapturePlot::svg(const PlotTitle &title) const { return render_svg(plot_, title); }

} // namespace aptx_host
