// The picture of a raw stream: no capture times, so its audio is placed end to end as it is
// delivered and each payload at its place in the input. Tags are byte offsets in the input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plot/plot_summary.h"
#include "plot/plot_svg.h"
#include "plot/stream_picture.h"

namespace aptx_host {

class RawPlot : public StreamPicture {
  public:
    // Payloads of `payload_bytes`, each `payload_seconds` long.
    RawPlot(int32_t rate, size_t payload_bytes, double payload_seconds)
        : plot_(rate), rate_(rate), payload_bytes_(payload_bytes) {
        plot_.set_payload_seconds(payload_seconds);
    }

    void audio(const int16_t *pcm, size_t samples, uint64_t) override {
        plot_.audio(pcm, samples, audio_seconds_);
        audio_seconds_ += double(samples / 2) / rate_;
    }
    void decoded(uint64_t offset, uint64_t lost_samples) override {
        ++payloads_;
        if (lost_samples == 0) return;
        ++resyncs_;
        const uint64_t index = offset / payload_bytes_;
        plot_.event({PlotEvent::resync, double(index) * plot_.payload_seconds(), index + 1, 0,
                     lost_samples, ""});
    }
    std::string svg(const PlotTitle &title) const override {
        PlotSummary summary;
        summary.packets = payloads_;
        summary.audio_seconds = audio_seconds_;
        summary.resyncs = resyncs_;
        summary.worst = worst_moments(moment_candidates(plot_, rate_), plot_.end() / 100);
        return render_svg(plot_, title, summary);
    }

  private:
    StreamPlot plot_;
    int32_t rate_;
    size_t payload_bytes_;
    double audio_seconds_ = 0; // of what was delivered so far
    uint64_t payloads_ = 0, resyncs_ = 0;
};

} // namespace aptx_host
