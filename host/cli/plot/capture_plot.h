// The picture of one aptX stream of a capture, gathered as the stream is decoded: its packets'
// capture times, the packets its RTP sequence shows lost, the payloads that lost samples to
// resynchronisation, the capture's damaged records in its time, and its audio.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "capture_analyzer.h"
#include "plot_svg.h"
#include "stream_picture.h"

namespace aptx_host {

class CapturePlot : public StreamPicture {
  public:
    explicit CapturePlot(int32_t rate) : plot_(rate), rate_(rate) {}

    // Each media packet, before it is decoded: `groups` of audio in it, the record it came in.
    void packet(const CaptureStream &s, uint64_t timestamp_us, uint64_t record, size_t groups);
    // Audio delivered for the packet with `timestamp_us`.
    void audio(const int16_t *pcm, size_t samples, uint64_t timestamp_us) override;
    // After each packet: the samples it lost to resynchronisation.
    void decoded(uint64_t timestamp_us, uint64_t lost_samples) override;
    // The records that could not be used, those within the stream's time.
    void damaged(const std::vector<AnomalyEvent> &events);

    std::string svg(const PlotTitle &title) const override;

  private:
    double seconds(uint64_t timestamp_us) const { return double(timestamp_us - first_us_) / 1e6; }

    StreamPlot plot_;
    int32_t rate_;
    uint64_t first_us_ = 0, last_us_ = 0, record_ = 0, packets_ = 0, rtp_lost_ = 0;
};

} // namespace aptx_host
