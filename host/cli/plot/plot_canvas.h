// Where each part of a stream's picture goes, and the picture as it grows: shared by the parts
// that draw the tracks, the time axis and the summary panel.
#pragma once

#include <math.h>

#include <algorithm>
#include <string>

#include "plot/plot_summary.h"
#include "plot/stream_plot.h"

namespace aptx_host {

// Okabe and Ito's palette, which readers with any common colour vision deficiency tell apart.
namespace colour {
constexpr const char *loss = "#D55E00";   // vermillion
constexpr const char *late = "#E69F00";   // orange, faint
constexpr const char *resync = "#CC79A7"; // reddish purple
constexpr const char *damage = "#000000";
constexpr const char *left = "#0072B2";  // blue
constexpr const char *right = "#009E73"; // bluish green
constexpr const char *steady = "#888888";
} // namespace colour

// `v` with `decimals` places.
std::string fixed(double v, int decimals = 1);

// 1, 2 or 5 times a power of ten, giving about `count` steps over `span`.
double tick_step(double span, int count);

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

struct Canvas {
    const StreamPlot &plot;
    const PlotSummary &summary;
    double width, height, left, right, panel, span;
    int columns;
    Track timing, marks, level;
    std::string s;

    Canvas(const StreamPlot &p, const PlotSummary &sum, int w, int h)
        : plot(p), summary(sum), width(w), height(h), left(90), right(w - 330.0), panel(w - 310.0),
          span(std::max(sum.clipped_at > 0 ? sum.clipped_at : p.end(), 0.001)),
          columns(int(right - left)), timing{100, 0.38 * h, 0,
                                             std::max(3 * (p.payload_seconds() * 1000), 1.0)},
          marks{0.42 * h, 0.54 * h, 0, 3}, level{0.59 * h, h - 90.0, -90, 0} {}

    int column_of(double t) const { return std::clamp(int(t / span * columns), 0, columns - 1); }
    double x(int column) const { return left + column + 0.5; }
    double x_of(double t) const { return left + std::clamp(t / span, 0.0, 1.0) * columns; }

    void y_label(const Track &k, const char *label);
    void y_tick(const Track &k, double v, const std::string &label);
};

void draw_timing(Canvas &c);
void draw_events(Canvas &c);
void draw_levels(Canvas &c);
void draw_time_axis(Canvas &c);
void draw_summary(Canvas &c);
void draw_worst_marks(Canvas &c);

} // namespace aptx_host
