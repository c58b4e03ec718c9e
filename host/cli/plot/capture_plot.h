// The picture of one aptX stream of a capture, gathered as the stream is decoded: its packets'
// capture times, the packets its RTP sequence shows lost, the payloads that lost samples to
// resynchronisation, the capture's damaged records in its time, and its audio. Its losses, jitter
// and longest wait come from measure_stream_timing over the packets, as the stream's report's do.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_analyzer.h"
#include "plot_summary.h"
#include "plot_svg.h"
#include "stream_picture.h"
#include "stream_timing.h"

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

    // The stream's figures as its report gives them, `timing` measured over the same packets
    // in the same order, so that the picture states what the table and the summary state.
    // Without it, the picture measures its own.
    void report(const StreamTiming &timing, double audio_seconds) {
        timing_ = timing;
        audio_seconds_ = audio_seconds;
    }

    std::string svg(const PlotTitle &title) const override;

  private:
    double seconds(uint64_t timestamp_us) const { return double(timestamp_us - first_us_) / 1e6; }
    void add_losses(StreamPlot &plot, const StreamTiming &timing) const;

    StreamPlot plot_;
    int32_t rate_;
    uint64_t first_us_ = 0, last_us_ = 0, record_ = 0, packets_ = 0;
    uint64_t samples_ = 0, resyncs_ = 0, damaged_ = 0;
    std::vector<TimedPacket> timed_;
    std::vector<double> packet_t_;  // each packet's time in the picture
    std::vector<uint64_t> records_; // the record each packet came in
    std::optional<StreamTiming> timing_;
    double audio_seconds_ = -1; // decoded, without the silence put in gaps; -1: not reported
};

} // namespace aptx_host
