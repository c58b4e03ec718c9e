#include "plot/capture_plot.h"

#include <math.h>

#include <algorithm>

namespace aptx_host {

double CapturePlot::place(size_t index, uint64_t timestamp_us) {
    double stray = 0;
    for (; next_clock_ < clock_.size() && clock_[next_clock_].at <= index; ++next_clock_) {
        const ClockEvent &c = clock_[next_clock_];
        if (c.at != index) continue;
        if (c.kind == ClockEvent::outlier)
            stray = c.seconds;
        else
            steps_ += c.kind == ClockEvent::backward ? -c.seconds : c.seconds;
    }
    if (index == 0) first_us_ = timestamp_us - uint64_t(int64_t(llround(stray * 1e6)));
    shift_ = steps_ + stray;
    if (stray == 0) last_us_ = index == 0 ? timestamp_us : std::max(last_us_, timestamp_us);
    // What is left of a clock that still runs back keeps to the picture's own order.
    return std::max(seconds(timestamp_us), packet_t_.empty() ? 0.0 : packet_t_.back());
}

void CapturePlot::packet(const TimedPacket &p) {
    if (packets_ == 0) plot_.set_payload_seconds(double(p.frames) / rate_);
    const double t = place(packets_++, p.capture_us);
    record_ = p.record;
    plot_.packet(t);
    timed_.push_back(p);
    packet_t_.push_back(t);
    records_.push_back(p.record);
}

void CapturePlot::audio(const int16_t *pcm, size_t samples, uint64_t timestamp_us) {
    samples_ += samples;
    plot_.audio(pcm, samples, std::max(seconds(timestamp_us), 0.0));
}

void CapturePlot::decoded(uint64_t, uint64_t lost_samples) {
    if (lost_samples == 0) return;
    ++resyncs_;
    plot_.event({PlotEvent::resync, packet_t_.empty() ? 0 : packet_t_.back(), packets_, record_,
                 lost_samples, ""});
}

void CapturePlot::damaged(const std::vector<AnomalyEvent> &events) {
    if (packets_ == 0) return;
    shift_ = steps_; // on the clock as the stream's end left it
    for (const AnomalyEvent &e : events) {
        if (e.timestamp_us < first_us_ || e.timestamp_us > last_us_) continue;
        ++damaged_;
        plot_.event(
            {PlotEvent::damaged, std::max(seconds(e.timestamp_us), 0.0), 0, e.record, 0, e.kind});
    }
}

// Each gap that is a loss, at the packet after it, with the packets it held: by RTP's sequence
// where there is one, else as many as the packet before would make of its length.
void CapturePlot::add_losses(StreamPlot &plot, const StreamTiming &timing) const {
    for (const TimingGap &g : timing.gaps) {
        if (g.pause || g.before == 0 || g.before >= timed_.size()) continue;
        const TimedPacket &p = timed_[g.before], &before = timed_[g.before - 1];
        const uint16_t step = uint16_t(p.seq - before.seq);
        uint64_t packets = 0;
        if (p.rtp && before.rtp && step > 1 && step < 0x8000) {
            packets = step - 1u;
        } else if (before.frames > 0) {
            packets = std::max<uint64_t>(1, uint64_t(llround(double(g.frames) / before.frames)));
        }
        plot.event({PlotEvent::lost, packet_t_[g.before], g.before + 1, records_[g.before], packets,
                    "", double(g.frames) / timing.rate});
    }
}

namespace {

// A picture may run this much past its audio before it is clipped: a stream whose gaps were
// spliced, or whose packets came long after its audio ended.
constexpr double kSlackSeconds = 60;

// The report counts every media packet of the capture, also one cut short when captured or too
// short for its headers, which never reaches the picture; and its figures are those the table
// and the JSON print.
void take_report(PlotSummary &m, const ReportedFigures &r) {
    m.packets = r.packets;
    m.decoded = r.audio_seconds.has_value();
    m.lost_packets = r.lost_packets;
    if (r.audio_seconds) m.audio_seconds = *r.audio_seconds;
    if (r.lost_seconds) m.lost_seconds = *r.lost_seconds;
    if (r.resyncs) m.resyncs = *r.resyncs;
    if (r.jitter_ms) m.jitter_ms = *r.jitter_ms;
    m.clock_notes = r.clock_notes;
}

} // namespace

std::string CapturePlot::svg(const PlotTitle &title) const {
    const StreamTiming timing = timing_ ? *timing_ : measure_stream_timing(timed_, rate_);
    StreamPlot plot = plot_;
    PlotSummary summary;
    summary.timed = true;
    summary.start_us = first_us_;
    summary.end_us = last_us_;
    summary.packets = packets_;
    summary.audio_seconds = double(samples_ / 2) / rate_;
    summary.resyncs = resyncs_;
    summary.damaged = damaged_;
    if (timing.rate > 0) {
        take_timing(summary, timing, packet_t_);
        add_losses(plot, timing);
    }
    if (report_) take_report(summary, *report_);
    // A clock that ran away where nothing said it stepped: drawn to the end of the audio.
    const double audio = double(samples_ / 2) / rate_;
    if (plot.end() > 2 * audio + kSlackSeconds) {
        summary.clipped_at = std::max(audio, 1.0);
        summary.clock_span = plot.end();
    }
    // Apart by a hundredth of the picture's time, so that numbered marks do not overlap.
    summary.worst = worst_moments(moment_candidates(plot, rate_), plot.end() / 100);
    return render_svg(plot, title, summary);
}

} // namespace aptx_host
