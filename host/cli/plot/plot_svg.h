// A stream's picture drawn as SVG.
#pragma once

#include <stdint.h>

#include <string>

#include "stream_plot.h"

namespace aptx_host {

struct PlotTitle {
    std::string source; // the capture or the raw stream's name
    int stream = 0;     // a capture's stream number, 0 for a raw stream
    std::string codec;  // "aptX", "aptX HD"
    int32_t rate = 0;
    std::string devices; // "" for a raw stream
};

// The picture: a title line, a legend, and three tracks on one time axis, each reduced to what
// `width` pixels can show (minimum and maximum per pixel column), so that its size does not grow
// with the stream's length.
std::string render_svg(const StreamPlot &plot, const PlotTitle &title, int width = 1600,
                       int height = 900);

} // namespace aptx_host
