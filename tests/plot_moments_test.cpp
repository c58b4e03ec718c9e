// aptx-decode --plot on a stream with real trouble: losses of several lengths, jitter, packets
// held back and then bunched, a damaged payload and a damaged record. The worst moments are
// numbered where they happened, losses are drawn as losses, and late packets that lost nothing
// only as a faint band. The README's picture is this one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plot_reading.h"

namespace {

using namespace testing_aptx;

using PlotMoments = InScratchFolder;

// The x of each element of `svg` that holds `marker`: its "x" or, for a line, its "x1".
std::vector<double> xs_of(const std::string &svg, const std::string &marker) {
    std::vector<double> out;
    for (const std::string &e : elements_with(svg, marker)) {
        const std::string x = text_of(e, e.rfind("<line", 0) == 0 ? "x1" : "x");
        if (!x.empty()) out.push_back(strtod(x.c_str(), nullptr));
    }
    return out;
}

bool near_any(const std::vector<double> &values, double v, double within) {
    for (double x : values) {
        if (x > v - within && x < v + within) return true;
    }
    return false;
}

// aptX HD with RTP at 48 kHz, 9 ms a packet for 12 s, paced with 3 ms of jitter; every 300th
// packet held back 40 ms and those behind it bunched; lost: 1 packet at 200, 3 from 500, 6 from
// 800, 2 from 1100; packet 650 damaged; a damaged record after packet 1000.
TEST_F(PlotMoments, NumbersTheWorstMomentsAndTellsLossesFromLatePackets) {
    const std::set<size_t> lost = {200, 500, 501, 502, 800, 801, 802, 803, 804, 805, 1100, 1101};
    const size_t after_loss[] = {201, 503, 806, 1102}; // the packet after each run
    const size_t held[] = {300, 600, 900, 1200};
    Link link{.handle = 0x0042, .remote = kSpeaker, .hd = true, .rate = 48000, .lost = lost};
    link.pacing = {48000, 3.0, 11, 0, 300, 40};
    A2dpCapture c(CaptureWriter::kH4);
    c.setup(link);
    const size_t packets = 1333;
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::music, packets * 432, 48000, 12), true);
    for (size_t i = 0; i < packets; ++i) {
        std::vector<uint8_t> p(groups.begin() + long(i * 648),
                               groups.begin() + long((i + 1) * 648));
        if (i == 650) {
            for (size_t at = 300; at < 360; at += 6)
                p[at] ^= 0x08; // parity bits of ten groups
        }
        c.media(link, i, p);
        if (i == 1000)
            c.writer().raw_acl(false, {0x42, 0x10, 0x03, 0x00, 0xaa, 0xbb, 0xcc}); // no start
    }
    write_file(dir_ / "trouble.btsnoop", c.writer().bytes());
    const Outcome r = run("$D --plot trouble.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string svg = read_file(dir_ / "trouble-1-aptxhd-48000.svg");
    ASSERT_FALSE(svg.empty()) << r.out;
    EXPECT_TRUE(well_formed(dir_ / "trouble-1-aptxhd-48000.svg"));

    // Each packet's capture time in seconds from the first, by its number as sent.
    const ExpectedStream &e = c.expected[0];
    std::vector<double> t(packets, -1);
    for (size_t i = 0, k = 0; i < packets && k < e.times_us.size(); ++i) {
        if (!lost.count(i)) t[i] = double(e.times_us[k++] - e.times_us[0]) / 1e6;
    }
    const double left = attribute(svg, "svg xmlns", "data-left");
    const double per_pixel = attribute(svg, "svg xmlns", "data-seconds-per-pixel");
    auto x = [&](size_t packet) { return left + t[packet] / per_pixel; };

    // The longest loss (54 ms) is worse than any held packet's wait (40 ms beyond its due time):
    // it comes first; every loss is among the ten.
    const std::vector<double> worst = attribute_values(svg, "data-name=\"worst_t\"", "data-value");
    ASSERT_FALSE(worst.empty());
    EXPECT_NEAR(worst[0], t[806], 0.001);
    EXPECT_NE(svg.find("54.0 ms lost, 6 packets"), std::string::npos);
    const std::vector<double> losses = xs_of(svg, "class=\"loss\"");
    const std::vector<double> late = xs_of(svg, "class=\"late\"");
    for (size_t n : after_loss) {
        SCOPED_TRACE("the loss before packet " + std::to_string(n));
        EXPECT_TRUE(near_any(worst, t[n], 0.001));
        EXPECT_TRUE(near_any(losses, x(n), 2));
    }
    // A held packet lost nothing: a faint band, no loss.
    for (size_t n : held) {
        SCOPED_TRACE("held packet " + std::to_string(n));
        EXPECT_FALSE(near_any(losses, x(n), 4));
        bool banded = false;
        for (const std::string &band : elements_with(svg, "class=\"late\"")) {
            const double from = strtod(text_of(band, "x").c_str(), nullptr);
            banded |= x(n) >= from - 1 &&
                      x(n) <= from + strtod(text_of(band, "width").c_str(), nullptr) + 1;
        }
        EXPECT_TRUE(banded);
    }
    EXPECT_FALSE(late.empty());
    const std::vector<double> resyncs = attribute_values(svg, "marker resync", "data-t");
    EXPECT_TRUE(near_any(resyncs, (t[650] + t[651]) / 2, (t[651] - t[650]) / 2 + 1e-4));
    EXPECT_EQ(figure(svg, "damaged"), 1);
    // APTX_PLOT_EXAMPLE=file keeps a copy: the README's picture is this one.
    if (const char *keep = getenv("APTX_PLOT_EXAMPLE"))
        write_file(keep, std::vector<uint8_t>(svg.begin(), svg.end()));
}

} // namespace
