// The three tracks: packet intervals, events and the audio level.
#include <vector>

#include "messages.h"
#include "plot/plot_canvas.h"
#include "text/utf8_text.h"

namespace aptx_host {
namespace {

// Runs of neighbouring columns for which `in` holds, as one rectangle each across `k`.
template <typename Pred>
void draw_bands(Canvas &c, const Track &k, Pred in, const char *cls, const char *fill,
                const char *opacity) {
    for (int a = 0; a < c.columns;) {
        if (!in(a)) {
            ++a;
            continue;
        }
        int b = a;
        while (b < c.columns && in(b))
            ++b;
        c.s += "<rect class=\"" + std::string(cls) + "\" x=\"" + fixed(c.left + a) + "\" y=\"" +
               fixed(k.top) + "\" width=\"" + std::to_string(b - a) + "\" height=\"" +
               fixed(k.bottom - k.top) + "\" fill=\"" + fill + "\" fill-opacity=\"" + opacity +
               "\"/>\n";
        a = b;
    }
}

// The range of intervals in each column as one grey area, at least two pixels high, so that a
// steady stream is a smooth band along the payload's duration rather than a row of ticks.
void draw_interval_area(Canvas &c, const std::vector<Column> &col) {
    std::string d;
    for (int a = 0; a < c.columns;) {
        if (col[size_t(a)].empty()) {
            ++a;
            continue;
        }
        int b = a;
        while (b < c.columns && !col[size_t(b)].empty())
            ++b;
        // Along the top of the range, then back along its bottom.
        for (int k = a; k < b; ++k) {
            d += k == a ? 'M' : 'L';
            d += fixed(c.left + k) + ",";
            d += fixed(c.timing.y(col[size_t(k)].hi) - 1) + "h1";
        }
        for (int k = b; k-- > a;) {
            d += 'L';
            d += fixed(c.left + k + 1) + ",";
            d += fixed(c.timing.y(col[size_t(k)].lo) + 1) + "h-1";
        }
        d += 'Z';
        a = b;
    }
    c.s += "<path class=\"intervals\" d=\"" + d + "\" fill=\"" + colour::steady + "\"/>\n";
}

// The shape of each kind of event, centred on (x, y): shape tells them apart without colour.
std::string shape(PlotEvent::Kind kind, double x, double y) {
    switch (kind) {
    case PlotEvent::lost:
        return "<path d=\"M" + fixed(x - 5) + "," + fixed(y - 5) + "h10l-5,10z\" fill=\"" +
               colour::loss + "\"/>";
    case PlotEvent::resync:
        return "<path d=\"M" + fixed(x) + "," + fixed(y - 6) + "l5,6l-5,6l-5,-6z\" fill=\"" +
               colour::resync + "\"/>";
    default:
        return "<path d=\"M" + fixed(x - 4) + "," + fixed(y - 4) + "l8,8m-8,0l8,-8\" stroke=\"" +
               colour::damage + "\" stroke-width=\"2\"/>";
    }
}

// One mark for the events of one kind that fall in one bin, with their count under it.
void draw_marker(Canvas &c, double x, PlotEvent::Kind kind,
                 const std::vector<const PlotEvent *> &here) {
    static const char *const kClass[] = {"loss", "resync", "damaged"};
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
    tip += " at " + fixed(first.t, 3) + " s";
    const double y = c.marks.y(2.5 - int(kind));
    c.s += "<g class=\"marker " + std::string(kClass[kind]) + "\" data-t=\"" + fixed(first.t, 6) +
           "\" data-packet=\"" + std::to_string(first.packet) + "\" data-record=\"" +
           std::to_string(first.record) + "\" data-samples=\"" + std::to_string(total) +
           "\" data-count=\"" + std::to_string(here.size()) + "\"><title>" + xml_text(tip) +
           "</title>" + shape(kind, x, y);
    if (here.size() > 1) {
        c.s += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(y + 16) +
               "\" font-size=\"9\" text-anchor=\"middle\">" + std::to_string(here.size()) +
               "</text>";
    }
    c.s += "</g>\n";
}

} // namespace

// 1. Packet timing: the range of intervals in each column against the payload's own duration.
// Columns where audio was lost are vermillion; where packets came late and nothing was lost, a
// faint band: that is jitter the receiver's buffer absorbs, not a dropout.
void draw_timing(Canvas &c) {
    const Track &timing = c.timing;
    if (c.plot.intervals().empty()) {
        c.s += "<text x=\"" + fixed(c.left + 10) + "\" y=\"" +
               fixed((timing.top + timing.bottom) / 2) +
               "\" fill=\"#777\">packet timing: captures only</text>\n";
        return;
    }
    const double payload_ms = c.plot.payload_seconds() * 1000;
    c.y_label(timing, "packet interval (ms)");
    for (double v = 0; v <= timing.high + 1e-9; v += tick_step(timing.high, 4))
        c.y_tick(timing, v, fixed(v, tick_step(timing.high, 4) < 1 ? 1 : 0));
    std::vector<Column> col(static_cast<size_t>(c.columns));
    // A loss is placed at the packet after it: the interval that ends there is the loss's.
    std::vector<double> losses;
    for (const PlotEvent &e : c.plot.events()) {
        if (e.kind == PlotEvent::lost) losses.push_back(e.t);
    }
    std::sort(losses.begin(), losses.end());
    // Each interval over the columns it spans, so that a short stream's band is not broken
    // into one tick a packet.
    std::vector<Column> lost(static_cast<size_t>(c.columns)); // the losses' intervals only
    for (const auto &i : c.plot.intervals()) {
        const int end = c.column_of(i.t);
        const bool loss = std::binary_search(losses.begin(), losses.end(), i.t);
        for (int k = std::min(c.column_of(i.t - i.ms / 1000) + 1, end); k <= end; ++k) {
            col[size_t(k)].add(i.ms);
            if (loss) lost[size_t(k)].add(i.ms);
        }
    }
    c.s += "<line x1=\"" + fixed(c.left) + "\" y1=\"" + fixed(timing.y(payload_ms)) + "\" x2=\"" +
           fixed(c.right) + "\" y2=\"" + fixed(timing.y(payload_ms)) +
           "\" stroke=\"#222\" stroke-opacity=\"0.6\" stroke-dasharray=\"6 4\"><title>the "
           "payload's duration, " +
           fixed(payload_ms) + " ms</title></line>\n";
    draw_bands(
        c, timing,
        [&](int k) {
            const Column &m = col[size_t(k)];
            return lost[size_t(k)].empty() && !m.empty() &&
                   (m.hi > 2 * payload_ms || m.lo < payload_ms / 4);
        },
        "late", colour::late, "0.25");
    draw_interval_area(c, col);
    for (int k = 0; k < c.columns; ++k) {
        // The losses' own intervals, from the payload's duration up, over the grey range of
        // the rest: where losses are many, the column still shows how the others came.
        const Column &m = lost[size_t(k)];
        if (m.empty()) continue;
        const double top = std::min(timing.y(m.hi), timing.y(payload_ms) - 8);
        c.s += "<line class=\"loss\" x1=\"" + fixed(c.x(k)) + "\" y1=\"" +
               fixed(timing.y(std::min(m.lo, payload_ms))) + "\" x2=\"" + fixed(c.x(k)) +
               "\" y2=\"" + fixed(top) + "\" stroke=\"" + colour::loss +
               "\" stroke-width=\"2\"/>\n";
    }
}

// 2. Losses, resynchronisations and damaged records: one mark a kind for all those that fall in
// the room of one mark and its count, with that count.
void draw_events(Canvas &c) {
    constexpr int kBin = 20; // pixels: a mark and its count
    c.y_label(c.marks, "events");
    const char *rows[] = {"audio lost", "resync", "damage"};
    for (int k = 0; k < 3; ++k)
        c.y_tick(c.marks, 2.5 - k, rows[k]);
    const size_t bins = size_t(c.columns / kBin + 1);
    for (const PlotEvent::Kind kind : {PlotEvent::lost, PlotEvent::resync, PlotEvent::damaged}) {
        std::vector<std::vector<const PlotEvent *>> bin(bins);
        for (const PlotEvent &e : c.plot.events()) {
            if (e.kind == kind) bin[size_t(c.column_of(e.t) / kBin)].push_back(&e);
        }
        for (size_t k = 0; k < bins; ++k) {
            if (bin[k].empty()) continue;
            double column = 0; // the events' mean
            for (const PlotEvent *e : bin[k])
                column += c.column_of(e->t);
            draw_marker(c, c.left + column / double(bin[k].size()) + 0.5, kind, bin[k]);
        }
    }
}

// 3. Audio level: for each channel, the loudest and the quietest 20 ms block of each column.
void draw_levels(Canvas &c) {
    if (c.plot.levels().empty()) {
        c.s += "<text x=\"" + fixed(c.left + 10) + "\" y=\"" +
               fixed((c.level.top + c.level.bottom) / 2) +
               "\" fill=\"#777\">audio level: only aptX streams are decoded</text>\n";
        return;
    }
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
                points += fixed(c.x(k)) + "," +
                          fixed(c.level.y(loudest ? col[size_t(k)].hi : col[size_t(k)].lo)) + " ";
            }
            c.s += "<polyline class=\"level " + std::string(channel == 0 ? "left" : "right") +
                   (loudest ? " loudest" : " quietest") + "\" data-y0=\"" + fixed(c.level.y(0)) +
                   "\" data-y90=\"" + fixed(c.level.y(-90)) + "\" fill=\"none\" stroke=\"" +
                   (channel == 0 ? colour::left : colour::right) + "\" stroke-width=\"" +
                   (loudest ? "1.5" : "0.7") + "\" points=\"" + points + "\"/>\n";
        }
    }
}

} // namespace aptx_host
