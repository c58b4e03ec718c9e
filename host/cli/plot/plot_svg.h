// A stream's picture drawn as SVG.
#pragma once

#include <stdint.h>

#include <string>

#include "plot/plot_summary.h"
#include "plot/stream_plot.h"

namespace aptx_host {

struct PlotTitle {
    std::string source; // the capture or the raw stream's name: any bytes
    int stream = 0;     // a capture's stream number, 0 for a raw stream
    std::string codec;  // "aptX", "aptX HD"
    int32_t rate = 0;
    std::string devices; // "" for a raw stream
};

// The picture: a title with the stream and its time, a legend, three tracks on one time axis
// (the capture's clock and the seconds from the stream's start), each reduced to what `width`
// pixels can show so that its size does not grow with the stream's length, and the summary's
// figures and worst moments as text beside them.
std::string render_svg(const StreamPlot &plot, const PlotTitle &title,
                       const PlotSummary &summary = {}, int width = 1600, int height = 900);

} // namespace aptx_host
