// The capture's report on standard output fits where it is read: a table whose columns hold
// any value, however long, or, where COLUMNS (or the terminal) is narrower than the table, one
// block of `key: value` lines per stream, as ffprobe and tshark -z print them.
#include <gtest/gtest.h>

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "table_rows.h"
#include "text_fields.h"

namespace {

using namespace testing_aptx;
using nlohmann::json;

// The value after "  KEY: " in block `number` ("Stream 2"), or "" where it has none.
std::string block_value(const std::string &out, int number, const std::string &key) {
    const size_t block = out.find("Stream " + std::to_string(number) + "\n");
    if (block == std::string::npos) return "";
    const size_t next = out.find("\nStream ", block + 1);
    const size_t at = out.find("\n  " + key + ": ", block);
    if (at == std::string::npos || at > next) return "";
    const size_t from = at + key.size() + 5;
    return out.substr(from, out.find('\n', from) - from);
}

std::string ms(const json &v) {
    char text[32];
    snprintf(text, sizeof text, "%.3f ms", v.get<double>());
    return text;
}

using Layout = InScratchFolder;

TEST_F(Layout, NarrowColumnsGiveOneBlockPerStreamThatFits) {
    write_file(dir_ / "two.btsnoop", two_links(CaptureWriter::kH4).writer().bytes());
    const json j = only_capture(run("$D --list --json two.btsnoop").out);
    const Outcome wide = run("COLUMNS=400 $D --list two.btsnoop");
    ASSERT_EQ(wide.code, 0) << wide.err;
    EXPECT_EQ(rows_of(wide.out).size(), j["streams"].size()) << wide.out;
    for (const char *width : {"80", "60"}) {
        SCOPED_TRACE(width);
        const Outcome r = run(std::string("COLUMNS=") + width + " $D --list two.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.out.find("\n# "), std::string::npos) << "a table at " << width << ":\n"
                                                         << r.out;
        // The first line names the capture, whose path is the user's to choose.
        for (const std::string &line : lines_of(r.out.substr(r.out.find('\n') + 1)))
            EXPECT_LE(line.size(), 80u) << line;
        for (const json &s : j["streams"]) {
            const int n = s["index"];
            SCOPED_TRACE(n);
            EXPECT_EQ(block_value(r.out, n, "Codec"), s["codec"]);
            EXPECT_EQ(block_value(r.out, n, "Packets"), std::to_string(s["packets"].get<int>()));
            EXPECT_EQ(block_value(r.out, n, "Min Delta"), ms(s["timing"]["min_delta_ms"]));
            EXPECT_EQ(block_value(r.out, n, "Max Delta"),
                      ms(s["timing"]["max_delta_ms"]) + " at frame " +
                          std::to_string(s["timing"]["max_delta_frame"].get<int>()));
            EXPECT_EQ(block_value(r.out, n, "Mean Jitter"), ms(s["timing"]["mean_jitter_ms"]));
        }
    }
}

// A codec that the table of A2DP codecs does not name is named by its vendor and codec IDs,
// longer than the column ever was: the columns after it stay under their headings.
TEST_F(Layout, LongCodecNameKeepsTheColumnsAfterItInLine) {
    Link vendor{};
    vendor.codec = {0x07, 0x0a, 0x00, 0xff, // media codec, length, audio, vendor-specific
                    0x34, 0x12, 0x00, 0x00, // vendor ID 0x00001234, little-endian
                    0x01, 0x00,             // codec ID 1
                    0x00, 0x00};            // its own configuration
    vendor.rtp = 1;
    write_file(dir_ / "v.btsnoop", one_stream(CaptureWriter::kH4, vendor, 1.0).writer().bytes());
    const json j = only_capture(run("$D --list --json v.btsnoop").out);
    const std::string codec = j["streams"][0]["codec"];
    ASSERT_GT(codec.size(), 8u) << codec;
    const Outcome r = run("$D --list v.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    Row row = rows[0];
    EXPECT_EQ(row["codec"], codec) << r.out;
    EXPECT_EQ(row["packets"], std::to_string(j["streams"][0]["packets"].get<int>())) << r.out;
    EXPECT_EQ(row["rate-from"], "-") << r.out;
}

} // namespace
