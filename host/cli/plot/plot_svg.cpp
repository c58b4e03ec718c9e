#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messages.h"
#include "plot_svg.h"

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

// Where on the picture each part goes, and the picture as it grows.
struct Canvas {
    const StreamPlot &plot;
    double width, height, left, right, span;
    int columns;
    Track timing, marks, level;
    std::string s;

    Canvas(const StreamPlot &p, int w, int h)
        : plot(p), width(w), height(h), left(90), right(w - 30.0), span(std::max(p.end(), 0.001)),
          columns(int(right - left)), timing{80, 0.38 * h, 0,
                                             std::max(3 * (p.payload_seconds() * 1000), 1.0)},
          marks{0.43 * h, 0.55 * h, 0, 3}, level{0.60 * h, h - 60.0, -90, 0} {}

    int column_of(double t) const { return std::clamp(int(t / span * columns), 0, columns - 1); }
    double x(int column) const { return left + column + 0.5; }

    void y_label(const Track &k, const char *label) {
        s += "<text transform=\"translate(22," + num((k.top + k.bottom) / 2) +
             ") rotate(-90)\" text-anchor=\"middle\">" + label + "</text>\n";
    }
    void y_tick(const Track &k, double v, const std::string &label) {
        s += "<line x1=\"" + num(left - 5) + "\" y1=\"" + num(k.y(v)) + "\" x2=\"" + num(right) +
             "\" y2=\"" + num(k.y(v)) + "\" stroke=\"#eee\"/><text x=\"" + num(left - 8) +
             "\" y=\"" + num(k.y(v) + 4) + "\" text-anchor=\"end\">" + label + "</text>\n";
    }
};

void draw_heading(Canvas &c, const PlotTitle &title, int width, int height) {
    c.s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) +
           "\" font-family=\"sans-serif\" font-size=\"13\" data-left=\"" + num(c.left) +
           "\" data-seconds-per-pixel=\"" + std::to_string(c.span / c.columns) + "\">\n";
    c.s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    std::string heading = title.source;
    if (title.stream > 0) heading += ", stream " + std::to_string(title.stream);
    heading += ": " + title.codec + ", " + std::to_string(title.rate) + " Hz";
    if (!title.devices.empty()) heading += ", " + title.devices;
    c.s += "<text x=\"" + num(c.left) + "\" y=\"28\" font-size=\"18\">" + escaped(heading) +
           "</text>\n";
}

// The legend, top right.
void draw_legend(Canvas &c) {
    const struct {
        const char *colour, *label;
    } legend[] = {
        {"#777", "packet interval"}, {"#d00", "gap over 2 payloads"}, {"#e80", "burst"},
        {"#06c", "RTP loss"},        {"#c0c", "resynchronisation"},   {"#000", "damaged record"},
        {"#1f77b4", "left channel"}, {"#2ca02c", "right channel"}};
    const double lx = c.width - 30.0 - 4 * 175, ly = 46;
    for (size_t i = 0; i < std::size(legend); ++i) {
        const double ex = lx + double(i % 4) * 175, ey = ly + double(i / 4) * 16;
        c.s += "<rect x=\"" + num(ex) + "\" y=\"" + num(ey - 9) +
               "\" width=\"12\" height=\"10\" fill=\"" + legend[i].colour + "\"/><text x=\"" +
               num(ex + 16) + "\" y=\"" + num(ey) + "\">" + legend[i].label + "</text>\n";
    }
}

// The time axis, shared by the tracks.
void draw_time_axis(Canvas &c) {
    const double step = tick_step(c.span, 10);
    for (double t = 0; t <= c.span + 1e-9; t += step) {
        const double px = c.left + t / c.span * c.columns;
        c.s += "<line x1=\"" + num(px) + "\" y1=\"" + num(c.timing.top) + "\" x2=\"" + num(px) +
               "\" y2=\"" + num(c.level.bottom) + "\" stroke=\"#eee\"/><text x=\"" + num(px) +
               "\" y=\"" + num(c.level.bottom + 18) + "\" text-anchor=\"middle\">" + num(t) +
               "</text>\n";
    }
    c.s += "<text x=\"" + num((c.left + c.right) / 2) + "\" y=\"" + num(c.level.bottom + 40) +
           "\" text-anchor=\"middle\">time (s)</text>\n";
}

// How a column of packet intervals stands against the payload's own duration.
enum class Beat { steady, gap, burst };

Beat beat_of(const Column &k, double payload_ms) {
    if (k.hi > 2 * payload_ms) return Beat::gap;
    if (k.lo < payload_ms / 4) return Beat::burst;
    return Beat::steady;
}

const char *colour_of(Beat b) {
    switch (b) {
    case Beat::gap:
        return "#d00";
    case Beat::burst:
        return "#e80";
    default:
        return "#777";
    }
}

void draw_interval_column(Canvas &c, int column, const Column &k, double payload_ms) {
    const Beat beat = beat_of(k, payload_ms);
    const char *colour = colour_of(beat);
    c.s += "<line x1=\"" + num(c.x(column)) + "\" y1=\"" + num(c.timing.y(k.lo) + 1) + "\" x2=\"" +
           num(c.x(column)) + "\" y2=\"" + num(c.timing.y(k.hi) - 1) + "\" stroke=\"" + colour +
           "\" stroke-width=\"2\"/>\n";
    // Gaps and bursts are what the track is for: make them stand out.
    if (beat == Beat::steady) return;
    c.s += "<circle cx=\"" + num(c.x(column)) + "\" cy=\"" +
           num(c.timing.y(beat == Beat::gap ? k.hi : k.lo)) + "\" r=\"4\" fill=\"" + colour +
           "\"/>\n";
}

// 1. Packet timing: the range of intervals in each column, and the payload's own duration.
void draw_timing(Canvas &c) {
    const Track &timing = c.timing;
    if (c.plot.intervals().empty()) {
        c.s += "<text x=\"" + num(c.left + 10) + "\" y=\"" + num((timing.top + timing.bottom) / 2) +
               "\" fill=\"#777\">packet timing: captures only</text>\n";
        return;
    }
    const double payload_ms = c.plot.payload_seconds() * 1000;
    c.y_label(timing, "packet interval (ms)");
    for (double v = 0; v <= timing.high + 1e-9; v += tick_step(timing.high, 4))
        c.y_tick(timing, v, num(v));
    std::vector<Column> col(static_cast<size_t>(c.columns));
    for (const auto &i : c.plot.intervals())
        col[size_t(c.column_of(i.t))].add(i.ms);
    c.s += "<g class=\"intervals\">\n";
    for (int k = 0; k < c.columns; ++k) {
        if (!col[size_t(k)].empty()) draw_interval_column(c, k, col[size_t(k)], payload_ms);
    }
    c.s += "</g>\n<line x1=\"" + num(c.left) + "\" y1=\"" + num(timing.y(payload_ms)) + "\" x2=\"" +
           num(c.right) + "\" y2=\"" + num(timing.y(payload_ms)) +
           "\" stroke=\"#444\" stroke-dasharray=\"6 4\"><title>the payload's duration, " +
           num(payload_ms) + " ms</title></line>\n";
}

// One marker for the events of one kind that fall in one column.
void draw_marker(Canvas &c, int column, PlotEvent::Kind kind,
                 const std::vector<const PlotEvent *> &here) {
    static const char *const kClass[] = {"loss", "resync", "damaged"};
    static const char *const kColour[] = {"#06c", "#c0c", "#000"};
    const PlotEvent &first = *here.front();
    uint64_t total = 0;
    for (const PlotEvent *e : here)
        total += e->samples;
    std::string tip = (here.size() > 1 ? std::to_string(here.size()) + " from " : "") + "packet " +
                      std::to_string(first.packet);
    if (first.record > 0) tip += ", record " + std::to_string(first.record);
    tip += kind == PlotEvent::lost     ? ": " + count_of(total, "packet", "packets") + " lost"
           : kind == PlotEvent::resync ? ": " + count_of(total, "sample", "samples") + " lost"
                                       : ": " + first.what;
    tip += " at " + num(first.t) + " s";
    c.s += "<rect class=\"marker " + std::string(kClass[kind]) + "\" data-t=\"" +
           std::to_string(first.t) + "\" data-packet=\"" + std::to_string(first.packet) +
           "\" data-record=\"" + std::to_string(first.record) + "\" data-samples=\"" +
           std::to_string(total) + "\" x=\"" + num(c.x(column) - 3) + "\" y=\"" +
           num(c.marks.y(2.5 - int(kind)) - 6) + "\" width=\"6\" height=\"12\" fill=\"" +
           kColour[kind] + "\"><title>" + escaped(tip) + "</title></rect>\n";
}

// 2. Losses, resynchronisations and damaged records: one marker a column and kind.
void draw_events(Canvas &c) {
    c.y_label(c.marks, "events");
    const char *rows[] = {"RTP loss", "resync", "damage"};
    for (int k = 0; k < 3; ++k)
        c.y_tick(c.marks, 2.5 - k, rows[k]);
    for (const PlotEvent::Kind kind : {PlotEvent::lost, PlotEvent::resync, PlotEvent::damaged}) {
        std::vector<std::vector<const PlotEvent *>> col(static_cast<size_t>(c.columns));
        for (const PlotEvent &e : c.plot.events()) {
            if (e.kind == kind) col[size_t(c.column_of(e.t))].push_back(&e);
        }
        for (int k = 0; k < c.columns; ++k) {
            if (!col[size_t(k)].empty()) draw_marker(c, k, kind, col[size_t(k)]);
        }
    }
}

// 3. Audio level: for each channel, the loudest and the quietest 20 ms block of each column.
void draw_levels(Canvas &c) {
    c.y_label(c.level, "level (dBFS)");
    for (int v = 0; v >= -90; v -= 30)
        c.y_tick(c.level, v, std::to_string(v));
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<Column> col(static_cast<size_t>(c.columns));
        for (const auto &b : c.plot.levels())
            col[size_t(c.column_of(b.t))].add(channel == 0 ? b.left : b.right);
        for (bool loudest : {true, false}) {
            std::string points;
            for (int k = 0; k < c.columns; ++k) {
                if (col[size_t(k)].empty()) continue;
                points += num(c.x(k)) + "," +
                          num(c.level.y(loudest ? col[size_t(k)].hi : col[size_t(k)].lo)) + " ";
            }
            c.s += "<polyline class=\"level " + std::string(channel == 0 ? "left" : "right") +
                   (loudest ? " loudest" : " quietest") + "\" data-y0=\"" + num(c.level.y(0)) +
                   "\" data-y90=\"" + num(c.level.y(-90)) + "\" fill=\"none\" stroke=\"" +
                   (channel == 0 ? "#1f77b4" : "#2ca02c") + "\" stroke-width=\"" +
                   (loudest ? "1.5" : "0.7") + "\" points=\"" + points + "\"/>\n";
        }
    }
}

} // namespace

std::string render_svg(const StreamPlot &plot, const PlotTitle &title, int width, int height) {
    Canvas c(plot, width, height);
    draw_heading(c, title, width, height);
    draw_legend(c);
    draw_time_axis(c);
    draw_timing(c);
    draw_events(c);
    draw_levels(c);
    c.s += "</svg>\n";
    return std::move(c.s);
}

} // namespace aptx_host
