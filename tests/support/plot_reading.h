// Reading aptx-decode's SVG pictures back in the plot tests: elements, attributes, figures.
#pragma once

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_aptx {

// The elements of `svg` (from "<" to ">") that hold `marker`.
inline std::vector<std::string> elements_with(const std::string &svg, const std::string &marker) {
    std::vector<std::string> out;
    for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
        const size_t end = svg.find('>', at);
        if (end == std::string::npos) break;
        const std::string e = svg.substr(at, end - at + 1);
        if (e.find(marker) != std::string::npos) out.push_back(e);
    }
    return out;
}

// The text of attribute `name` of an element, or "".
inline std::string text_of(const std::string &element, const std::string &name) {
    const size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    return element.substr(from, element.find('"', from) - from);
}

// The value of `name` in each element of `svg` that holds `marker`.
inline std::vector<double> attribute_values(const std::string &svg, const std::string &marker,
                                            const std::string &name) {
    std::vector<double> out;
    for (const std::string &e : elements_with(svg, marker)) {
        const std::string v = text_of(e, name);
        if (!v.empty()) out.push_back(strtod(v.c_str(), nullptr));
    }
    return out;
}

inline double attribute(const std::string &svg, const std::string &marker,
                        const std::string &name) {
    const auto v = attribute_values(svg, marker, name);
    return v.empty() ? -1 : v.front();
}

inline bool well_formed(const std::string &path) {
    return system(("xmllint --noout '" + path + "'").c_str()) == 0;
}

inline bool renders(const std::string &path) {
    return system(("rsvg-convert -o '" + path + ".png' '" + path + "'").c_str()) == 0;
}

// The value of the summary's figure `name`, or -1.
inline double figure(const std::string &svg, const std::string &name) {
    return attribute(svg, "data-name=\"" + name + "\"", "data-value");
}

// The visible text of the first element that holds `marker`, up to the next tag.
inline std::string visible_text(const std::string &svg, const std::string &marker) {
    const size_t at = svg.find(marker);
    if (at == std::string::npos) return "";
    const size_t from = svg.find('>', at) + 1;
    return svg.substr(from, svg.find('<', from) - from);
}

// The left channel's loudest level, (seconds, dBFS), at each point of its line.
inline std::vector<std::pair<double, double>> loudest_left(const std::string &svg) {
    const double left = attribute(svg, "svg xmlns", "data-left");
    const double per_pixel = attribute(svg, "svg xmlns", "data-seconds-per-pixel");
    const double y0 = attribute(svg, "level left loudest", "data-y0");
    const double y90 = attribute(svg, "level left loudest", "data-y90");
    std::vector<std::pair<double, double>> out;
    const auto lines = elements_with(svg, "level left loudest");
    if (lines.size() != 1) return out;
    const std::string list = text_of(lines[0], "points");
    for (const char *p = list.c_str(); *p != 0;) {
        char *end = nullptr;
        const double px = strtod(p, &end);
        if (end == p || *end != ',') break;
        const double py = strtod(end + 1, &end);
        for (p = end; *p == ' '; ++p) {
        }
        out.emplace_back((px - left) * per_pixel, -90 * (py - y0) / (y90 - y0));
    }
    return out;
}

} // namespace testing_aptx
