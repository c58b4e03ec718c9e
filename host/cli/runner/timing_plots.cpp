/*
 * Draws a timing picture for reported streams that are not aptX. write_timing_plots finds each
 * report's timing by its index, feeds the packets to a plot, adds the damage and the reported
 * figures, and writes the SVG under a name that codec_file_part helps to make.
 */
#include "runner/timing_plots.h"

#include "messages.h"
#include "output/output_file.h"
#include "plot/capture_plot.h"

namespace aptx_host {

ReportedFigures reported_figures(const StreamReport &r) {
    ReportedFigures f;
    f.packets = r.packets;
    f.audio_seconds = r.audio_seconds;
    f.lost_packets = r.lost_packets;
    f.lost_seconds = r.lost_seconds;
    f.resyncs = r.resyncs;
    f.jitter_ms = r.jitter_ms;
    for (const StreamEvent &e : r.events) {
        if (is_clock_event(e.kind)) f.clock_notes.push_back(e.detail);
    }
    return f;
}

// ASCII letters become lower case, digits stay, and each run of anything else becomes one dash,
// with none at either end: "MPEG-2,4 AAC" gives "mpeg-2-4-aac". A name with nothing usable gives
// "codec".
std::string codec_file_part(const std::string &codec) {
    std::string out;
    for (char c : codec) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else if (word)
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? "codec" : out;
}

bool write_timing_plots(const Options &o, const CaptureOrigin &in, const CaptureAnalyzer &a,
                        const CaptureTiming &timing, const std::vector<StreamReport> &reports) {
    if (!o.plot || o.list) return true;
    bool written = true;
    for (const StreamReport &r : reports) {
        // Reports count streams from 1, the vectors from 0. An index of 0 would wrap to the
        // largest size_t and be passed over by the bound below.
        const size_t i = size_t(r.index) - 1;
        if (i >= a.streams().size() || a.streams()[i].aptx || a.streams()[i].found_by_content)
            continue;
        if (o.stream != 0 && r.index != o.stream) continue;
        if (i >= timing.packets.size() || timing.packets[i].empty() || timing.streams[i].rate <= 0)
            continue;
        const int rate = timing.streams[i].rate;
        CapturePlot plot(rate);
        plot.expect(timing.streams[i]);
        for (const TimedPacket &p : timing.packets[i])
            plot.packet(p);
        plot.damaged(a.anomaly_events());
        plot.report(timing.streams[i], reported_figures(r));
        const std::string path =
            stream_output_path(in, r.index, codec_file_part(r.codec), rate, ".svg");
        const PlotTitle title{in.title, r.index, r.codec, rate, r.devices.value_or("")};
        Failure failure;
        // A picture that fails is said, and the others are still tried.
        if (!write_whole_file(path, plot.svg(title), in.identity, failure)) {
            complain(failure.message);
            written = false;
        }
    }
    return written;
}

} // namespace aptx_host
