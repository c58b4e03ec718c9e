// The time axis in the capture's clock and in seconds, the summary panel and the worst moments:
// what a printout of the picture must keep, as visible text.
#include "plot/plot_canvas.h"
#include <vector>

#include "text/utf8_text.h"

namespace aptx_host {
namespace {

constexpr uint64_t kSecond = 1000000;

// A step of the clock that reads well: 1, 2, 5, 10, 15, 30 seconds or minutes, or hours; past
// a quarter of a day, 1, 2 or 5 times a power of ten days, so that a span of any length has a
// few ticks.
uint64_t clock_step_us(double seconds) {
    if (seconds < 1) return std::max<uint64_t>(1000, uint64_t(tick_step(seconds, 1) * 1e6));
    for (uint64_t s : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 21600}) {
        if (double(s) >= seconds) return s * kSecond;
    }
    const double days = std::min(tick_step(seconds / 86400, 1), 1e6); // a million days: 2739 years
    return uint64_t(std::max(days, 1.0) * 86400) * kSecond;
}

// Ticks on an axis: enough for any span, and a bound for any clock.
constexpr int kMostTicks = 24;

// Lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrapped(const std::string &text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int decimals_of(uint64_t step_us) {
    return step_us >= kSecond ? 0 : step_us >= kSecond / 10 ? 1 : step_us >= kSecond / 100 ? 2 : 3;
}

std::string duration(double seconds) {
    return seconds < 1 ? fixed(seconds * 1000, 1) + " ms" : fixed(seconds, 2) + " s";
}

// Where a moment is: on the capture's clock where there is one, and from the stream's start.
std::string when(const PlotSummary &m, double t) {
    std::string at = m.timed ? clock_text(m.start_us + uint64_t(t * 1e6 + 0.5), false) + ", " : "";
    return at + "+" + fixed(t, 3) + " s";
}

// "54.0 ms lost, 6 packets (packet 797)": what happened at a worst moment.
std::string what_happened(const PlotMoment &w, double payload_seconds) {
    std::string what = w.kind == PlotMoment::loss ? duration(w.seconds) + " lost"
                       : w.kind == PlotMoment::wait
                           ? "a wait of " + duration(w.seconds + payload_seconds)
                           : "resync, " + duration(w.seconds) + " lost";
    if (w.kind == PlotMoment::loss && w.packets > 0)
        what += ", " + std::to_string(w.packets) + (w.packets == 1 ? " packet" : " packets");
    return what + " (packet " + std::to_string(w.packet) + ")";
}

} // namespace

// Two scales under the tracks: the capture's clock at round times of day, and the seconds from
// the stream's start. A raw stream has the seconds only.
void draw_time_axis(Canvas &c) {
    const double y = c.level.bottom;
    const double step = tick_step(c.span, 10);
    const int places = step >= 1 ? 0 : int(ceil(-log10(step)));
    const double seconds_row = c.summary.timed ? y + 34 : y + 17;
    int ticks = 0;
    for (double t = 0; t <= c.span + 1e-9 && ticks++ < kMostTicks; t += step) {
        const double px = c.x_of(t);
        c.s += "<line x1=\"" + fixed(px) + "\" y1=\"" + fixed(c.timing.top) + "\" x2=\"" +
               fixed(px) + "\" y2=\"" + fixed(y) + "\" stroke=\"#eee\"/><text x=\"" + fixed(px) +
               "\" y=\"" + fixed(seconds_row) + "\" fill=\"#555\" text-anchor=\"middle\">" +
               fixed(t, places) + "</text>\n";
    }
    std::string title = "seconds from the stream's start";
    if (c.summary.timed) {
        const uint64_t step_us = clock_step_us(c.span / 8), start = c.summary.start_us;
        int clock_ticks = 0;
        for (uint64_t at = (start + step_us - 1) / step_us * step_us;
             at >= start && double(at - start) / 1e6 <= c.span && clock_ticks++ < kMostTicks;
             at += step_us) {
            const double px = c.x_of(double(at - start) / 1e6);
            c.s += "<line x1=\"" + fixed(px) + "\" y1=\"" + fixed(y) + "\" x2=\"" + fixed(px) +
                   "\" y2=\"" + fixed(y + 5) + "\" stroke=\"#000\"/><text class=\"clock\" x=\"" +
                   fixed(px) + "\" y=\"" + fixed(y + 18) + "\" text-anchor=\"middle\">" +
                   clock_text(at, false, decimals_of(step_us)) + "</text>\n";
        }
        title = "time of day on the capture's clock, from " + clock_text(start, true) +
                " (above); " + title + " (below)";
    }
    c.s += "<text class=\"axis\" x=\"" + fixed((c.left + c.right) / 2) + "\" y=\"" + fixed(y + 56) +
           "\" text-anchor=\"middle\">" + xml_text(title) + "</text>\n";
}

// Wireshark's RTP analysis figures, as the table and the JSON name them.
template <typename Line> void pace_lines(const PaceFigures &p, Line &line) {
    line("delta min/mean/max: " + fixed(p.min_delta_ms, 1) + " / " + fixed(p.mean_delta_ms, 1) +
             " / " + fixed(p.max_delta_ms, 1) + " ms",
         "mean_delta_ms", p.mean_delta_ms);
    line("jitter mean/max: " + fixed(p.mean_jitter_ms, 2) + " / " + fixed(p.max_jitter_ms, 2) +
             " ms",
         "max_jitter_ms", p.max_jitter_ms);
    line("clock drift: " + fixed(p.clock_drift_ppm, 1) + " ppm", "clock_drift_ppm",
         p.clock_drift_ppm);
}

// The summary's figures, each as text with its value as data, so that a reader and a test read
// the same thing.
void draw_summary(Canvas &c) {
    const PlotSummary &m = c.summary;
    double y = c.timing.top;
    auto line = [&](const std::string &text, const char *name = nullptr, double value = 0,
                    const char *style = "") {
        c.s += "<text";
        if (name != nullptr)
            c.s += std::string(" class=\"figure\" data-name=\"") + name + "\" data-value=\"" +
                   fixed(value, 6) + "\"";
        // Leading spaces indent: XML would collapse them.
        const size_t indent = text.find_first_not_of(' ');
        c.s += " x=\"" + fixed(c.panel + 6.0 * double(indent)) + "\" y=\"" + fixed(y) + "\"" +
               style + ">" + xml_text(text.substr(indent)) + "</text>\n";
        y += 17;
    };
    const char *heading = " font-weight=\"bold\" font-size=\"14\"";
    line("Summary", nullptr, 0, heading);
    line((m.timed ? "packets: " : "payloads: ") + std::to_string(m.packets), "packets",
         double(m.packets));
    if (m.decoded)
        line("audio: " + fixed(m.audio_seconds, 2) + " s", "audio_seconds", m.audio_seconds);
    else
        line("audio: not decoded (only aptX is)");
    if (m.timed) {
        if (m.lost_packets) {
            line("lost packets: " + std::to_string(*m.lost_packets) + " (RTP sequence)",
                 "lost_packets", double(*m.lost_packets));
        } else {
            line("lost packets: - (no RTP sequence)");
        }
        line("lost audio: " + fixed(m.lost_seconds, 3) + " s", "lost_seconds", m.lost_seconds);
    }
    line("resynchronisations: " + std::to_string(m.resyncs), "resyncs", double(m.resyncs));
    if (m.timed) {
        line("damaged records: " + std::to_string(m.damaged), "damaged", double(m.damaged));
        line("largest packet interval: " + fixed(m.largest_interval_ms, 1) + " ms",
             "largest_interval_ms", m.largest_interval_ms);
        line("  at " + when(m, m.largest_interval_t) + ", packet " +
                 std::to_string(m.largest_interval_packet),
             "largest_interval_t", m.largest_interval_t);
        line("jitter (RFC 3550): " + fixed(m.jitter_ms, 2) + " ms", "jitter_ms", m.jitter_ms);
        if (m.pace.intervals > 0) pace_lines(m.pace, line);
    }
    if (!m.clock_notes.empty()) {
        y += 10;
        line("Clock", nullptr, 0, heading);
        // A few, so that the panel holds them; the table and the JSON list them all.
        const size_t shown = std::min<size_t>(m.clock_notes.size(), 4);
        for (size_t i = 0; i < shown; ++i) {
            c.s += "<g class=\"clock-note\" data-text=\"" + xml_text(m.clock_notes[i]) + "\">\n";
            for (const std::string &part : wrapped(m.clock_notes[i], 44))
                line(part, nullptr, 0, " font-size=\"11\"");
            c.s += "</g>\n";
        }
        if (shown < m.clock_notes.size())
            line("and " + std::to_string(m.clock_notes.size() - shown) + " more", nullptr, 0,
                 " font-size=\"11\"");
    }
    y += 10;
    line(m.worst.empty() ? "No losses or long waits" : "Worst moments", nullptr, 0, heading);
    const double payload = c.plot.payload_seconds();
    for (size_t i = 0; i < m.worst.size(); ++i) {
        const PlotMoment &w = m.worst[i];
        line(std::to_string(i + 1) + ". " + when(m, w.t), "worst_t", w.t);
        line("    " + what_happened(w, payload), "worst_seconds", w.seconds);
    }
}

// The worst moments, numbered as in the panel, on every track.
void draw_worst_marks(Canvas &c) {
    for (size_t i = c.summary.worst.size(); i-- > 0;) {
        const PlotMoment &w = c.summary.worst[i];
        const double x = c.x_of(w.t), y = c.timing.top - 10;
        c.s += "<g class=\"worst\" data-rank=\"" + std::to_string(i + 1) + "\"><title>" +
               xml_text(std::to_string(i + 1) + ". " + when(c.summary, w.t) + ": " +
                        what_happened(w, c.plot.payload_seconds())) +
               "</title><line x1=\"" + fixed(x) + "\" y1=\"" + fixed(y) + "\" x2=\"" + fixed(x) +
               "\" y2=\"" + fixed(c.level.bottom) +
               "\" stroke=\"#000\" stroke-opacity=\"0.3\" stroke-dasharray=\"2 3\"/><circle cx=\"" +
               fixed(x) + "\" cy=\"" + fixed(y) + "\" r=\"7\"/><text x=\"" + fixed(x) + "\" y=\"" +
               fixed(y + 3.5) + "\" fill=\"white\" font-size=\"10\" text-anchor=\"middle\">" +
               std::to_string(i + 1) + "</text></g>\n";
    }
}

} // namespace aptx_host
