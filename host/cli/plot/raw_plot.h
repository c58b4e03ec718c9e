// The picture of a raw stream: no capture times, so its audio is placed end to end as it is
// delivered and each payload at its place in the input. Tags are byte offsets in the input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plot_svg.h"
#include "stream_picture.h"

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
        if (lost_samples == 0) return;
        const uint64_t index = offset / payload_bytes_;
        plot_.event({PlotEvent::resync, double(index) * plot_.payload_seconds(), index + 1, 0,
                     lost_samples, ""});
    }
    std::string svg(const PlotTitle &title) const override { return render_svg(plot_, title); }

  private:
    StreamPlot plot_;
    int32_t rate_;
    size_t payload_bytes_;
    double audio_seconds_ = 0; // of what was delivered so far
};

} // namespace aptx_host
