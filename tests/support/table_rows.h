// The rows of the table of a capture's streams that aptx-decode prints, read back column by
// column, so that tests can hold its figures against the JSON's and against the truth.
#pragma once

#include <stddef.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace testing_aptx {

// The table's rows, each column by its heading: a left-aligned value starts under its heading's
// first character, a figure (right-aligned, one word) ends under its heading's last.
using Row = std::map<std::string, std::string>;

inline std::string trimmed(const std::string &s) {
    const size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
    return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

struct Column {
    std::string name;
    size_t start, end;
    bool right;
};

inline std::vector<Column> columns_of(const std::string &heading, size_t last) {
    const std::set<std::string> right = {"rate",      "packets", "audio",  "rtp-lost",
                                         "lost-pkts", "lost",    "resync", "jitter"};
    std::vector<Column> columns;
    for (size_t at = 0; at < last;) {
        const size_t end = heading.find(' ', at);
        const std::string name = heading.substr(at, end - at);
        columns.push_back({name, at, end, right.count(name) > 0});
        at = heading.find_first_not_of(' ', end);
    }
    return columns;
}

inline Row row_of(const std::string &l, const std::vector<Column> &columns, size_t last) {
    Row row;
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column &c = columns[i];
        if (c.right) {
            row[c.name] = trimmed(l.substr(columns[i - 1].end, c.end - columns[i - 1].end));
            continue;
        }
        const Column *next = i + 1 < columns.size() ? &columns[i + 1] : nullptr;
        if (next == nullptr || !next->right) {
            row[c.name] = trimmed(l.substr(c.start, (next ? next->start : last) - c.start));
            continue;
        }
        // A figure after it: its value is the region's last word.
        const std::string region = trimmed(l.substr(c.start, next->end - c.start));
        const size_t space = region.find_last_of(' ');
        row[next->name] = region.substr(space + 1);
        row[c.name] = trimmed(region.substr(0, space == std::string::npos ? 0 : space));
        ++i;
    }
    row["rest"] = l.substr(last);
    return row;
}

inline std::vector<Row> rows_of(const std::string &out) {
    const size_t head = out.find("\n#") + 1;
    const std::string heading = out.substr(head, out.find('\n', head) - head);
    const size_t last = heading.find("capability / result");
    const std::vector<Column> columns = columns_of(heading, last);
    std::vector<Row> rows;
    size_t end;
    for (size_t at = out.find('\n', head) + 1; at < out.size() && out[at] >= '0' && out[at] <= '9';
         at = end + 1) {
        end = out.find('\n', at);
        rows.push_back(row_of(out.substr(at, end - at), columns, last));
    }
    return rows;
}

} // namespace testing_aptx
