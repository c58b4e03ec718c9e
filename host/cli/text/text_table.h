// A table of text whose columns are as wide as their widest cell, so that no value, however
// long (a vendor's codec name), pushes the columns after it out of line. The last column is
// free text, not padded.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace aptx_host {

struct TableColumn {
    std::string heading;
    bool right = false; // a figure: right-aligned, its heading too
    size_t least = 0;   // the narrowest it is, so that short values keep a familiar layout
};

class TextTable {
  public:
    explicit TextTable(std::vector<TableColumn> columns) : columns_(std::move(columns)) {}

    void add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    // The heading and every row, each ending in a line feed.
    std::string text() const;
    // The widest line's width, in characters (UTF-8 counted by its characters).
    size_t width() const;

  private:
    std::vector<size_t> widths() const;
    std::string line(const std::vector<std::string> &cells, const std::vector<size_t> &w) const;

    std::vector<TableColumn> columns_;
    std::vector<std::vector<std::string>> rows_;
};

// Characters in `text`, counting a UTF-8 sequence as one.
size_t text_columns(const std::string &text);

} // namespace aptx_host
