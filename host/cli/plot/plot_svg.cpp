/*
 * Builds a stream's picture as one SVG string, held in a Canvas. render_svg calls the draw steps
 * in turn and each appends to the same string, so the order of calls is the order of painting,
 * with later marks over earlier ones. The heading has to come first because it opens the svg
 * element that render_svg closes at the end. The number formatting, tick spacing and axis labels
 * that the tracks use are here too.
 */
#include "plot/plot_svg.h"

#include <stdio.h>

#include <string>

#include "plot/plot_canvas.h"
#include "text/utf8_text.h"

namespace aptx_host {

std::string fixed(double v, int decimals) {
    char text[48];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The smallest 1, 2 or 5 times a power of ten that cuts `span` into at most `count` steps: 70 over
// 4 is 17.5, so 20. `span` must be above 0: at 0 the step is 0, and a loop that adds it, as in
// draw_timing, would not end.
double tick_step(double span, int count) {
    const double raw = span / count, power = pow(10, floor(log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

void Canvas::y_label(const Track &k, const char *label) {
    // The text is moved to the track's middle and then turned, so it reads upwards. `label` goes
    // in unescaped and must already be valid XML text.
    s += "<text transform=\"translate(22," + fixed((k.top + k.bottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + label + "</text>\n";
}

void Canvas::y_tick(const Track &k, double v, const std::string &label) {
    // The line sticks out 5 pixels left of the plot and the label ends 8 pixels left of it. The 4
    // added to y lowers the baseline, so that the digits sit about level with the line.
    s += "<line x1=\"" + fixed(left - 5) + "\" y1=\"" + fixed(k.y(v)) + "\" x2=\"" + fixed(right) +
         "\" y2=\"" + fixed(k.y(v)) + "\" stroke=\"#eee\"/><text x=\"" + fixed(left - 8) +
         "\" y=\"" + fixed(k.y(v) + 4) + "\" text-anchor=\"end\">" + label + "</text>\n";
}

namespace {

void draw_heading(Canvas &c, const PlotTitle &title, int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    // The data attributes let a reader of the SVG turn x back into seconds. Nine decimals are
    // needed as the step is small: 10 s over 1400 columns is 0.007142857 s.
    c.s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "width=\"" +
           w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"sans-serif\" font-size=\"13\" data-left=\"" + fixed(c.left) +
           "\" data-seconds-per-pixel=\"" + fixed(c.span / c.columns, 9) + "\">\n";
    c.s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // `source` may hold any bytes, so the heading is joined raw and goes through xml_text once,
    // when written.
    std::string heading = title.source;
    if (title.stream > 0) heading += ", stream " + std::to_string(title.stream);
    heading += ": " + title.codec + ", " + std::to_string(title.rate) + " Hz";
    if (!title.devices.empty()) heading += ", " + title.devices;
    c.s += "<text x=\"" + fixed(c.left) + "\" y=\"28\" font-size=\"18\">" + xml_text(heading) +
           "</text>\n";
    // The end's date is written only if its day differs from the start's: a capture from 23:59:50
    // to 00:00:10 shows both dates.
    const PlotSummary &m = c.summary;
    // Where the stream sits on the capture's clock, to line it up with other logs.
    std::string when =
        m.timed ? "from " + clock_text(m.start_us, true) + " to " +
                      clock_text(m.end_us, m.end_us / 86400000000u != m.start_us / 86400000000u) +
                      " on the capture's clock, "
                : "a raw stream, no capture times: ";
    when += fixed(c.span, 2) + " s";
    if (m.clipped_at > 0)
        when += " drawn of " + fixed(m.clock_span, 2) +
                " s that the capture's clock spans: "
                "past the stream's audio it is not the audio's time";
    c.s +=
        "<text class=\"when\" x=\"" + fixed(c.left) + "\" y=\"50\">" + xml_text(when) + "</text>\n";
}

// A sample of each mark, in the shape that the tracks use.
void draw_legend(Canvas &c) {
    const double y = 74;
    double x = c.left;
    // Each mark is built from `x` before the call, and the call then moves `x` on by `w`. So `w`
    // must cover the mark and its label, or the next item overlaps them.
    auto item = [&](const std::string &mark, const char *label, double w) {
        c.s += mark + "<text x=\"" + fixed(x + 16) + "\" y=\"" + fixed(y + 4) + "\">" + label +
               "</text>\n";
        x += w;
    };
    item("<rect x=\"" + fixed(x) + "\" y=\"" + fixed(y - 6) +
             "\" width=\"12\" height=\"12\" fill=\"" + colour::steady + "\"/>",
         "packet interval", 130);
    item("<rect x=\"" + fixed(x) + "\" y=\"" + fixed(y - 6) +
             "\" width=\"12\" height=\"12\" fill=\"" + colour::late + "\" fill-opacity=\"0.3\"/>",
         "late packets, nothing lost", 200);
    // This mark and the next two repeat the paths in shape() of plot_tracks.cpp, centred on x + 6,
    // so a change to one needs the same in the other.
    item("<path d=\"M" + fixed(x + 1) + "," + fixed(y - 5) + "h10l-5,10z\" fill=\"" + colour::loss +
             "\"/>",
         "audio lost", 100);
    item("<path d=\"M" + fixed(x + 6) + "," + fixed(y - 6) + "l5,6l-5,6l-5,-6z\" fill=\"" +
             colour::resync + "\"/>",
         "resynchronisation", 150);
    item("<path d=\"M" + fixed(x + 2) + "," + fixed(y - 4) + "l8,8m-8,0l8,-8\" stroke=\"" +
             colour::damage + "\" stroke-width=\"2\"/>",
         "damaged record", 135);
    item("<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(y) + "\" x2=\"" + fixed(x + 12) +
             "\" y2=\"" + fixed(y) + "\" stroke=\"" + colour::left + "\" stroke-width=\"2\"/>",
         "left channel", 120);
    item("<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(y) + "\" x2=\"" + fixed(x + 12) +
             "\" y2=\"" + fixed(y) + "\" stroke=\"" + colour::right + "\" stroke-width=\"2\"/>",
         "right channel", 130);
    item("<circle cx=\"" + fixed(x + 6) + "\" cy=\"" + fixed(y) + "\" r=\"7\"/><text x=\"" +
             fixed(x + 6) + "\" y=\"" + fixed(y + 4) +
             "\" fill=\"white\" font-size=\"10\" text-anchor=\"middle\">1</text>",
         "worst moments", 130);
}

} // namespace

std::string render_svg(const StreamPlot &plot, const PlotTitle &title, const PlotSummary &summary,
                       int width, int height) {
    Canvas c(plot, summary, width, height);
    draw_heading(c, title, width, height);
    draw_legend(c);
    draw_time_axis(c);
    draw_timing(c);
    draw_events(c);
    draw_levels(c);
    draw_worst_marks(c);
    draw_summary(c);
    c.s += "</svg>\n";
    // c.s is a member, not a local variable, so without the move the whole text would be copied.
    return std::move(c.s);
}

} // namespace aptx_host
