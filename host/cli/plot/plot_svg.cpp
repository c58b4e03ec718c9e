#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "stream_plot.h"

namespace aptx_host {
namespace {

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string num(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// 1, 2 or 5 times a power of ten, giving about `count` steps over `span`.
double tick_step(double span, int count) {
    const double raw = span / count, power = pow(10, floor(log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

struct Track {
    double top, bottom, low, high; // pixels, and the values at the bottom and the top
    double y(double v) const {
        v = std::clamp(v, low, high);
        return bottom - (v - low) / (high - low) * (bottom - top);
    }
};

struct Column {
    double lo = INFINITY, hi = -INFINITY;
    void add(double v) { lo = std::min(lo, v), hi = std::max(hi, v); }
    bool empty() const { return lo > hi; }
};

} // namespace

std::string render_svg(const StreamPlot &plot, const PlotTitle &title, int width, int height) {
    const double left = 90, right = width - 30.0, span = std::max(plot.end(), 0.001);
    const int columns = int(right - left);
    auto column_of = [&](double t) { return std::clamp(int(t / span * columns), 0, columns - 1); };
    auto x = [&](int column) { return left + column + 0.5; };
    const double payload_ms = plot.payload_seconds() * 1000;
    const Track timing{80, 0.38 * height, 0, std::max(3 * payload_ms, 1.0)};
    const Track marks{0.43 * height, 0.55 * height, 0, 3};
    const Track level{0.60 * height, height - 60.0, -90, 0};

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) +
         "\" font-family=\"sans-serif\" font-size=\"13\" data-left=\"" + num(left) +
         "\" data-seconds-per-pixel=\"" + std::to_string(span / columns) + "\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    std::string heading = title.source;
    if (title.stream > 0) heading += ", stream " + std::to_string(title.stream);
    heading += ": " + title.codec + ", " + std::to_string(title.rate) + " Hz";
    if (!title.devices.empty()) heading += ", " + title.devices;
    s +=
        "<text x=\"" + num(left) + "\" y=\"28\" font-size=\"18\">" + escaped(heading) + "</text>\n";

    // The legend, top right.
    const struct {
        const char *colour, *label;
    } legend[] = {
        {"#777", "packet interval"}, {"#d00", "gap over 2 payloads"}, {"#e80", "burst"},
        {"#06c", "RTP loss"},        {"#c0c", "resynchronisation"},   {"#000", "damaged record"},
        {"#1f77b4", "left channel"}, {"#2ca02c", "right channel"}};
    double lx = width - 30.0 - 4 * 175, ly = 46;
    for (size_t i = 0; i < std::size(legend); ++i) {
        const double ex = lx + double(i % 4) * 175, ey = ly + double(i / 4) * 16;
        s += "<rect x=\"" + num(ex) + "\" y=\"" + num(ey - 9) +
             "\" width=\"12\" height=\"10\" fill=\"" + legend[i].colour + "\"/><text x=\"" +
             num(ex + 16) + "\" y=\"" + num(ey) + "\">" + legend[i].label + "</text>\n";
    }

    // The time axis, shared by the tracks.
    const double step = tick_step(span, 10);
    for (double t = 0; t <= span + 1e-9; t += step) {
        const double px = left + t / span * columns;
        s += "<line x1=\"" + num(px) + "\" y1=\"" + num(timing.top) + "\" x2=\"" + num(px) +
             "\" y2=\"" + num(level.bottom) + "\" stroke=\"#eee\"/><text x=\"" + num(px) +
             "\" y=\"" + num(level.bottom + 18) + "\" text-anchor=\"middle\">" + num(t) +
             "</text>\n";
    }
    s += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(level.bottom + 40) +
         "\" text-anchor=\"middle\">time (s)</text>\n";
    auto y_label = [&](const Track &k, const char *label) {
        s += "<text transform=\"translate(22," + num((k.top + k.bottom) / 2) +
             ") rotate(-90)\" text-anchor=\"middle\">" + label + "</text>\n";
    };
    auto y_tick = [&](const Track &k, double v, const std::string &label) {
        s += "<line x1=\"" + num(left - 5) + "\" y1=\"" + num(k.y(v)) + "\" x2=\"" + num(right) +
             "\" y2=\"" + num(k.y(v)) + "\" stroke=\"#eee\"/><text x=\"" + num(left - 8) +
             "\" y=\"" + num(k.y(v) + 4) + "\" text-anchor=\"end\">" + label + "</text>\n";
    };

    // 1. Packet timing: the range of intervals in each column, and the payload's own duration.
    if (plot.intervals().empty()) {
        s += "<text x=\"" + num(left + 10) + "\" y=\"" + num((timing.top + timing.bottom) / 2) +
             "\" fill=\"#777\">packet timing: captures only</text>\n";
    } else {
        y_label(timing, "packet interval (ms)");
        for (double v = 0; v <= timing.high + 1e-9; v += tick_step(timing.high, 4))
            y_tick(timing, v, num(v));
        std::vector<Column> col(static_cast<size_t>(columns));
        for (const auto &i : plot.intervals())
            col[size_t(column_of(i.t))].add(i.ms);
        s += "<g class=\"intervals\">\n";
        for (int c = 0; c < columns; ++c) {
            const Column &k = col[size_t(c)];
            if (k.empty()) continue;
            const char *colour = k.hi > 2 * payload_ms   ? "#d00"
                                 : k.lo < payload_ms / 4 ? "#e80"
                                                         : "#777";
            s += "<line x1=\"" + num(x(c)) + "\" y1=\"" + num(timing.y(k.lo) + 1) + "\" x2=\"" +
                 num(x(c)) + "\" y2=\"" + num(timing.y(k.hi) - 1) + "\" stroke=\"" + colour +
                 "\" stroke-width=\"2\"/>\n";
            // Gaps and bursts are what the track is for: make them stand out.
            if (colour[1] != '7') {
                s += "<circle cx=\"" + num(x(c)) + "\" cy=\"" +
                     num(timing.y(k.hi > 2 * payload_ms ? k.hi : k.lo)) + "\" r=\"4\" fill=\"" +
                     colour + "\"/>\n";
            }
        }
        s += "</g>\n<line x1=\"" + num(left) + "\" y1=\"" + num(timing.y(payload_ms)) + "\" x2=\"" +
             num(right) + "\" y2=\"" + num(timing.y(payload_ms)) +
             "\" stroke=\"#444\" stroke-dasharray=\"6 4\"><title>the payload's duration, " +
             num(payload_ms) + " ms</title></line>\n";
    }

    // 2. Losses, resynchronisations and damaged records: one marker a column and kind.
    y_label(marks, "events");
    const char *kinds[] = {"loss", "resync", "damaged"}, *colours[] = {"#06c", "#c0c", "#000"};
    const char *rows[] = {"RTP loss", "resync", "damage"};
    for (int k = 0; k < 3; ++k)
        y_tick(marks, 2.5 - k, rows[k]);
    for (int k = 0; k < 3; ++k) {
        std::vector<std::vector<const PlotEvent *>> col(static_cast<size_t>(columns));
        for (const PlotEvent &e : plot.events()) {
            if (e.kind == k) col[size_t(column_of(e.t))].push_back(&e);
        }
        for (int c = 0; c < columns; ++c) {
            const auto &here = col[size_t(c)];
            if (here.empty()) continue;
            const PlotEvent &first = *here.front();
            uint64_t total = 0;
            for (const PlotEvent *e : here)
                total += e->samples;
            std::string tip = (here.size() > 1 ? std::to_string(here.size()) + " from " : "") +
                              "packet " + std::to_string(first.packet);
            if (first.record > 0) tip += ", record " + std::to_string(first.record);
            tip += k == PlotEvent::lost     ? ": " + count_of(total, "packet", "packets") + " lost"
                   : k == PlotEvent::resync ? ": " + count_of(total, "sample", "samples") + " lost"
                                            : ": " + first.what;
            tip += " at " + num(first.t) + " s";
            s += "<rect class=\"marker " + std::string(kinds[k]) + "\" data-t=\"" +
                 std::to_string(first.t) + "\" data-packet=\"" + std::to_string(first.packet) +
                 "\" data-record=\"" + std::to_string(first.record) + "\" data-samples=\"" +
                 std::to_string(total) + "\" x=\"" + num(x(c) - 3) + "\" y=\"" +
                 num(marks.y(2.5 - k) - 6) + "\" width=\"6\" height=\"12\" fill=\"" + colours[k] +
                 "\"><title>" + escaped(tip) + "</title></rect>\n";
        }
    }

    // 3. Audio level: for each channel, the loudest and the quietest 20 ms block of each column.
    y_label(level, "level (dBFS)");
    for (int v = 0; v >= -90; v -= 30)
        y_tick(level, v, std::to_string(v));
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<Column> col(static_cast<size_t>(columns));
        for (const auto &b : plot.levels())
            col[size_t(column_of(b.t))].add(channel == 0 ? b.left : b.right);
        for (bool loudest : {true, false}) {
            std::string points;
            for (int c = 0; c < columns; ++c) {
                if (col[size_t(c)].empty()) continue;
                points += num(x(c)) + "," +
                          num(level.y(loudest ? col[size_t(c)].hi : col[size_t(c)].lo)) + " ";
            }
            s += "<polyline class=\"level " + std::string(channel == 0 ? "left" : "right") +
                 (loudest ? " loudest" : " quietest") + "\" data-y0=\"" + num(level.y(0)) +
                 "\" data-y90=\"" + num(level.y(-90)) + "\" fill=\"none\" stroke=\"" +
                 (channel == 0 ? "#1f77b4" : "#2ca02c") + "\" stroke-width=\"" +
                 (loudest ? "1.5" : "0.7") + "\" points=\"" + points + "\"/>\n";
        }
    }
    s += "</svg>\n";
    return s;
}

} // namespace aptx_host
