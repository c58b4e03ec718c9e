/*
 * Lays out rows of UTF-8 text in columns. text() measures the headings and cells with widths(),
 * then pads the headings and each row to those widths through line(); width() measures the
 * finished text. Widths count code points, not bytes.
 */
#include "text/text_table.h"

#include <algorithm>

namespace aptx_host {

size_t text_columns(const std::string &text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xc0) != 0x80; // continuation bytes add nothing
    return n;
}

std::vector<size_t> TextTable::widths() const {
    std::vector<size_t> w(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i)
        w[i] = std::max(columns_[i].least, text_columns(columns_[i].heading));
    for (const std::vector<std::string> &row : rows_) {
        // Cells beyond the last column are ignored here, as in line().
        for (size_t i = 0; i < row.size() && i < w.size(); ++i)
            w[i] = std::max(w[i], text_columns(row[i]));
    }
    return w;
}

std::string TextTable::line(const std::vector<std::string> &cells,
                            const std::vector<size_t> &w) const {
    std::string out;
    for (size_t i = 0; i < columns_.size(); ++i) {
        const std::string cell = i < cells.size() ? cells[i] : "";
        // w has to come from widths() over the same rows: a cell wider than its column would wrap
        // this unsigned difference.
        const std::string pad(w[i] - text_columns(cell), ' ');
        const bool last = i + 1 == columns_.size();
        if (i > 0) out += last ? "  " : " ";
        if (last)
            out += cell;
        else
            out += columns_[i].right ? pad + cell : cell + pad;
    }
    // In a line of spaces only, npos + 1 is 0 and the whole line goes.
    out.erase(out.find_last_not_of(' ') + 1);
    return out + "\n";
}

std::string TextTable::text() const {
    const std::vector<size_t> w = widths();
    std::vector<std::string> headings;
    for (const TableColumn &c : columns_)
        headings.push_back(c.heading);
    std::string out = line(headings, w);
    for (const std::vector<std::string> &row : rows_)
        out += line(row, w);
    return out;
}

size_t TextTable::width() const {
    size_t most = 0;
    const std::string all = text();
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
        // line() ends each line with a line feed, so there is one to find from any line's start.
        end = all.find('\n', at);
        most = std::max(most, text_columns(all.substr(at, end - at)));
    }
    return most;
}

} // namespace aptx_host
