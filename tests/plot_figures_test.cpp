// aptx-decode --plot: the figures a picture shows as text agree with the stream's report and
// with how the capture was made, its time axis reads the capture's own clock, and any file name
// gives a well-formed picture.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plot/plot_summary.h"
#include "plot_reading.h"
#include "table_rows.h"

namespace {

using namespace testing_aptx;

using PlotFigures = InScratchFolder;

// The stream's line of the table: packets, audio and lost seconds, lost packets (by RTP) and
// resynchronisations.
struct TableLine {
    unsigned long long packets = 0, lost_packets = 0, resync = 0;
    double audio = -1, lost = -1;
};

// Read by the columns' headings, so that a column added elsewhere in the table moves nothing.
TableLine table_line(const std::string &out, const std::string &codec) {
    TableLine t;
    for (const Row &row : rows_of(out)) {
        if (row.at("#") != "1" || row.at("codec") != codec) continue;
        t.packets = std::stoull(row.at("packets"));
        t.audio = std::stod(row.at("audio")); // "19.48 s"
        t.lost = std::stod(row.at("lost"));
        t.lost_packets = std::stoull(row.at("lost-pkts"));
        t.resync = std::stoull(row.at("resync"));
    }
    return t;
}

// aptX HD with RTP at 48 kHz, paced as a sender paces it with 4 ms of jitter, every 40th packet
// lost: the panel's figures are the table's, and the capture's own.
TEST_F(PlotFigures, SummaryAgreesWithTheReportAndTheCapture) {
    Link link{.handle = 0x0042,
              .remote = kSpeaker,
              .hd = true,
              .rate = 48000,
              .lost = every_nth(40, 4000)};
    link.pacing = {48000, 4.0, 9};
    A2dpCapture c = one_stream(CaptureWriter::kH4, link, 20.0);
    write_file(dir_ / "jitter.btsnoop", c.writer().bytes());
    const Outcome r = run("$D --plot jitter.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string svg = read_file(dir_ / "jitter-1-aptxhd-48000.svg");
    ASSERT_FALSE(svg.empty()) << r.out;
    const TableLine table = table_line(r.out, "aptX HD");
    const ExpectedStream &e = c.expected[0];
    ASSERT_GT(e.rtp_lost, 0u);

    EXPECT_EQ(figure(svg, "packets"), double(table.packets));
    EXPECT_EQ(figure(svg, "packets"), double(e.packets));
    EXPECT_NEAR(figure(svg, "audio_seconds"), table.audio, 0.0051);
    EXPECT_EQ(figure(svg, "lost_packets"), double(table.lost_packets));
    EXPECT_EQ(figure(svg, "lost_packets"), double(e.rtp_lost));
    EXPECT_EQ(figure(svg, "resyncs"), double(table.resync));
    EXPECT_NEAR(figure(svg, "lost_seconds"), table.lost, 0.0051); // the table rounds to 0.01
    EXPECT_NEAR(figure(svg, "lost_seconds"), double(e.lost_frames) / 48000, 1e-6);
    EXPECT_EQ(visible_text(svg, "data-name=\"lost_packets\""),
              "lost packets: " + std::to_string(e.rtp_lost) + " (RTP sequence)");

    // The longest wait between captured packets, and the packet it ended at.
    double longest = 0;
    size_t ended = 0;
    for (size_t i = 1; i < e.times_us.size(); ++i) {
        const double wait = double(e.times_us[i] - e.times_us[i - 1]) / 1000;
        if (wait > longest) longest = wait, ended = i;
    }
    EXPECT_NEAR(figure(svg, "largest_interval_ms"), longest, 1e-3);
    EXPECT_NE(visible_text(svg, "data-name=\"largest_interval_t\"")
                  .find("packet " + std::to_string(ended + 1)),
              std::string::npos);

    // RFC 3550's jitter: capture times against each packet's audio time, lost audio included.
    double jitter = 0, last_sent = 0;
    size_t packet = 0;
    for (size_t i = 0; packet < e.times_us.size(); ++i) {
        if (link.lost.count(i)) continue;
        const double sent = double(i) * 432 / 48000;
        if (packet > 0) {
            const double d =
                double(e.times_us[packet] - e.times_us[packet - 1]) / 1e6 - (sent - last_sent);
            jitter += (fabs(d) - jitter) / 16;
        }
        last_sent = sent;
        ++packet;
    }
    EXPECT_NEAR(figure(svg, "jitter_ms"), jitter * 1000, 0.01 * jitter * 1000);
    const std::string shown = visible_text(svg, "data-name=\"jitter_ms\"");
    ASSERT_EQ(shown.rfind("jitter (RFC 3550): ", 0), 0u) << shown;
    EXPECT_NEAR(strtod(shown.c_str() + 19, nullptr), jitter * 1000, 0.01 * jitter * 1000 + 0.005);
}

// Seconds of the day that a clock label "HH:MM:SS" or "HH:MM:SS.f" reads.
double clock_seconds(const std::string &text) {
    int h = 0, m = 0;
    double s = 0;
    return sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

// A capture that starts at 2024-03-01 12:34:56 UTC (1709296496 s after 1970, as `date -u -d
// @1709296496` shows), as btsnoop (microseconds from year 0) and as pcap (from 1970): the
// picture states its first and last packets' time of day and places its clock labels there.
TEST_F(PlotFigures, TimeAxisStatesTheCapturesWallClockStart) {
    constexpr uint64_t kAt = 1709296496ull * 1000000;
    constexpr double kAtOfDay = 12 * 3600 + 34 * 60 + 56;
    A2dpCapture c(CaptureWriter::kH4);
    c.writer().at(kAt);
    const Link link{.handle = 0x0042};
    c.setup(link);
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::music, 400 * 660, 44100, 12), false);
    for (size_t i = 0; i < 400; ++i)
        c.media(link, i,
                std::vector<uint8_t>(groups.begin() + long(i * 660),
                                     groups.begin() + long((i + 1) * 660)));
    const ExpectedStream &e = c.expected[0];
    const uint64_t from = e.times_us.front() - kAt, to = e.times_us.back() - kAt;
    ASSERT_LT(to, 3000000u); // the same minute: the texts below need no carry
    char first[96];
    snprintf(first, sizeof first, "from 2024-03-01 12:34:56.%03llu to 12:34:%02llu.%03llu",
             (unsigned long long)(from / 1000), (unsigned long long)(56 + to / 1000000),
             (unsigned long long)(to / 1000 % 1000));
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } files[] = {{"clock.btsnoop", c.writer().bytes()}, {"clock.pcap", c.writer().pcap()}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        write_file(dir_ / f.name, f.bytes);
        ASSERT_EQ(run("$D -q --plot " + std::string(f.name)).code, 0);
        const std::string svg = read_file(dir_ / "clock-1-aptx-44100.svg");
        EXPECT_EQ(visible_text(svg, "class=\"when\"").rfind(first, 0), 0u)
            << visible_text(svg, "class=\"when\"");
        EXPECT_NE(visible_text(svg, "class=\"axis\"").find(first + 5, 0, 23), std::string::npos);
        // Each clock label stands where its time of day falls on the seconds' scale.
        const double left = attribute(svg, "svg xmlns", "data-left");
        const double per_pixel = attribute(svg, "svg xmlns", "data-seconds-per-pixel");
        const std::vector<std::string> labels = elements_with(svg, "class=\"clock\"");
        ASSERT_GE(labels.size(), 3u);
        for (const std::string &label : labels) {
            const std::string text = visible_text(svg, label);
            const double t = clock_seconds(text) - kAtOfDay - double(from) / 1e6;
            EXPECT_NEAR(strtod(text_of(label, "x").c_str(), nullptr), left + t / per_pixel, 1.0)
                << text;
        }
        ASSERT_EQ(remove((dir_ / "clock-1-aptx-44100.svg").c_str()), 0);
    }
}

// The capture's clock as text, against the calendar (`date -u -d @SECONDS`); fractions are cut,
// as a clock shows them, not rounded.
TEST(PlotClock, ReadsTheCalendar) {
    const struct {
        uint64_t us;
        bool date;
        int decimals;
        const char *text;
    } cases[] = {
        {0, true, 3, "1970-01-01 00:00:00.000"},
        {951782400ull * 1000000 + 5, true, 3, "2000-02-29 00:00:00.000"},       // a leap day of 400
        {4107542399ull * 1000000 + 999999, true, 3, "2100-02-28 23:59:59.999"}, // no leap day
        {1709296496ull * 1000000 + 250000, false, 1, "12:34:56.2"},
        {1709296496ull * 1000000 + 999999, false, 0, "12:34:56"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aptx_host::clock_text(c.us, c.date, c.decimals), c.text) << c.us;
}

// Names that are not UTF-8, or hold XML's markup and a control character, give a picture that
// parses, with the name readable in its title.
TEST_F(PlotFigures, AnyFileNameGivesWellFormedXml) {
    const struct {
        std::string stem, shown;
    } names[] = {
        {"lat\xe9in", "lat\xc3\xa9in"}, // Latin-1 e-acute, shown as its character
        {"r&b <live>", "r&amp;b &lt;live&gt;"},
        {"tab\x01x", "tab\xe2\x90\x81x"}, // U+2401, the picture of the control character
    };
    const std::vector<uint8_t> capture = one_link(CaptureWriter::kH4, false, 120).writer().bytes();
    for (const auto &n : names) {
        SCOPED_TRACE(n.shown);
        write_file(dir_ / (n.stem + ".btsnoop"), capture);
        ASSERT_EQ(run("$D -q --plot '" + n.stem + ".btsnoop'").code, 0);
        const std::string path = dir_ / (n.stem + "-1-aptx-48000.svg");
        EXPECT_TRUE(well_formed(path));
        EXPECT_NE(read_file(path).find(">" + n.shown + ".btsnoop, stream 1: aptX, 48000 Hz"),
                  std::string::npos);
    }
}

} // namespace
