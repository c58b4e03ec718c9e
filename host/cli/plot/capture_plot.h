// The picture of one aptX stream of a capture, gathered as the stream is decoded: its packets'
// capture times, the packets its RTP sequence shows lost, the payloads that lost samples to
// resynchronisation, the capture's damaged records in its time, and its audio. Its summary's
// figures are the stream's report's, its longest wait from measure_stream_timing over the same
// packets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_analyzer.h"
#include "capture/stream_timing.h"
#include "plot/plot_summary.h"
#include "plot/plot_svg.h"
#include "plot/stream_picture.h"

namespace aptx_host {

// A stream's figures as the table and the JSON print them, which its summary states as they do.
// An unset one is one the report cannot tell.
struct ReportedFigures {
    uint64_t packets = 0;
    std::optional<double> audio_seconds; // none: not decoded
    std::optional<uint64_t> lost_packets;
    std::optional<double> lost_seconds;
    std::optional<uint64_t> resyncs;
    std::optional<double> jitter_ms;
    std::vector<std::string> clock_notes; // where the clock and the stream's pace disagreed
};

class CapturePlot : public StreamPicture {
  public:
    explicit CapturePlot(int32_t rate) : plot_(rate), rate_(rate) {}

    // The stream's timing, measured before it decodes, over the same packets: its clock's steps,
    // stray stamps and spliced gaps are left out of the picture's time, as they are out of the
    // audio's, so that one stray stamp cannot stretch the picture over an hour or a century.
    void expect(const StreamTiming &timing) { clock_ = timing.clock; }

    // Each media packet as the timing read it, before it is decoded; or for a stream of another
    // codec, not decoded, whose picture has its timing and no level.
    void packet(const TimedPacket &packet);
    // Audio delivered for the packet with `timestamp_us`.
    void audio(const int16_t *pcm, size_t samples, uint64_t timestamp_us) override;
    // After each packet: the samples it lost to resynchronisation.
    void decoded(uint64_t timestamp_us, uint64_t lost_samples) override;
    // The records that could not be used, those within the stream's time.
    void damaged(const std::vector<AnomalyEvent> &events);

    // The stream's report, which the table and the JSON print: the summary's figures are its
    // own, so that the picture states what they state. `timing`, measured over the same packets
    // in the same order as the report's, gives what the report does not hold: the longest wait
    // and where the losses fall. Without them, the picture counts and measures its own.
    void report(const StreamTiming &timing, const ReportedFigures &figures) {
        timing_ = timing;
        report_ = figures;
    }

    std::string svg(const PlotTitle &title) const override;

  private:
    // A capture time in the picture's, as the last packet's place puts it.
    double seconds(uint64_t timestamp_us) const {
        return double(int64_t(timestamp_us - first_us_)) / 1e6 - shift_;
    }
    // Where packet `index`, captured at `timestamp_us`, goes in the picture.
    double place(size_t index, uint64_t timestamp_us);
    void add_losses(StreamPlot &plot, const StreamTiming &timing) const;

    StreamPlot plot_;
    int32_t rate_;
    // The first packet's time (a stray stamp put right), the last on the capture's clock.
    uint64_t first_us_ = 0, last_us_ = 0, record_ = 0, packets_ = 0;
    uint64_t samples_ = 0, resyncs_ = 0, damaged_ = 0;
    std::vector<TimedPacket> timed_;
    std::vector<double> packet_t_;  // each packet's time in the picture
    std::vector<uint64_t> records_; // the record each packet came in
    std::optional<StreamTiming> timing_;
    std::optional<ReportedFigures> report_;
    std::vector<ClockEvent> clock_; // in packet order
    size_t next_clock_ = 0;
    double steps_ = 0; // seconds of steps and spliced gaps so far, less steps back
    double shift_ = 0; // what the last packet's time had taken off: steps_, and its own stray
};

} // namespace aptx_host
