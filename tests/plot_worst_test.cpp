// Which moments the picture lists as the worst, and what it says of each: a wait is one only
// when it is long, it is named by the packet that ended it and by its whole length, a
// resynchronisation by the audio it cost, and one dropout is listed once. And a damaged record
// from before the stream leaves the picture as it is.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plot/plot_summary.h"
#include "plot/stream_plot.h"

namespace {

using namespace testing_aptx;
using aptx_host::PlotEvent;
using aptx_host::PlotMoment;
using aptx_host::StreamPlot;

constexpr double kPayload = 0.015; // seconds a packet's audio lasts

// 200 packets 10 and 20 ms apart by turns, as jitter about 15 ms has them; packet `held` (from
// 1) comes `wait` seconds after the one before it, and those after keep their pace from it.
StreamPlot jittered(size_t held, double wait) {
    StreamPlot plot(48000);
    plot.set_payload_seconds(kPayload);
    double t = 0;
    for (size_t n = 1; n <= 200; ++n) {
        if (n > 1) t += n == held ? wait : (n % 2 ? 0.010 : 0.020);
        plot.packet(t);
    }
    return plot;
}

TEST(PlotWorst, ListsAWaitOnlyWhenItIsLongAndNamesItsPacket) {
    // Waits of 20 ms about a payload of 15 are jitter: nothing to list.
    EXPECT_TRUE(aptx_host::moment_candidates(jittered(0, 0), 48000).empty());
    const std::vector<PlotMoment> got = aptx_host::moment_candidates(jittered(101, 0.115), 48000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, PlotMoment::wait);
    EXPECT_EQ(got[0].packet, 101u);
    // Its seconds are those beyond the payload's own; with them, the whole wait of 115 ms.
    EXPECT_NEAR(got[0].seconds + kPayload, 0.115, 1e-9);
}

TEST(PlotWorst, TakesAResynchronisationsCostFromItsSamples) {
    StreamPlot plot(48000);
    plot.set_payload_seconds(kPayload);
    plot.packet(0);
    // 264 frames of two samples at 48 kHz: 5.5 ms.
    plot.event({PlotEvent::resync, 2.0, 40, 90, 2 * 264, ""});
    const std::vector<PlotMoment> got = aptx_host::moment_candidates(plot, 48000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, PlotMoment::resync);
    EXPECT_NEAR(got[0].seconds, 0.0055, 1e-12);
    EXPECT_EQ(got[0].packet, 40u);
}

TEST(PlotWorst, ListsOneDropoutOnce) {
    const std::vector<PlotMoment> candidates = {
        {PlotMoment::loss, 3.00, 0.054, 200, 6},
        {PlotMoment::wait, 3.01, 0.100, 201, 0},   // the loss's own wait: the loss says more
        {PlotMoment::resync, 3.05, 0.005, 203, 0}, // within the same room
        {PlotMoment::loss, 9.00, 0.015, 600, 1},
    };
    const std::vector<PlotMoment> got = aptx_host::worst_moments(candidates, 0.12);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].packet, 200u);
    EXPECT_EQ(got[1].packet, 600u);
}

using PlotEdges = InScratchFolder;

// A record that cannot be used, before the stream's first packet: the picture is drawn, and
// the record is not in the stream's time.
TEST_F(PlotEdges, ADamagedRecordBeforeTheStreamLeavesThePictureDrawable) {
    const Link link{};
    A2dpCapture c(CaptureWriter::kH4, 1021);
    c.setup(link);
    // Between the Start and the first media packet.
    c.writer().raw_acl(false, {
                                  0x43, 0x20, 0x05, 0x00, // handle 0x043, first fragment, 5 bytes
                                  0x01, 0x00, 0x70, 0x00, // L2CAP: 1 byte to CID 0x0070
                                  0xee, 0xff,             // and 6 where the ACL length says 5
                              });
    c.writer().advance(500000);
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::music, 60 * 660, 44100, 3), false);
    for (size_t n = 0; n < 60; ++n)
        c.media(link, n,
                std::vector<uint8_t>(groups.begin() + long(n * 660),
                                     groups.begin() + long((n + 1) * 660)));
    write_file(dir_ / "early.btsnoop", c.writer().bytes());
    // Bounded: a picture whose time runs from that record's would take hours, or all memory.
    const Outcome r = run("timeout 30 $D --plot early.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("length field disagrees"), std::string::npos) << r.err; // seen
    const std::string svg = read_file(dir_ / "early-1-aptx-44100.svg");
    ASSERT_FALSE(svg.empty()) << r.err;
    EXPECT_NE(svg.find("damaged records: 0"), std::string::npos);
    EXPECT_NE(svg.rfind("</svg>"), std::string::npos);
}

// aptX at 44.1 kHz, 15 ms a packet, and packet 101 held back 100 ms (those after it bunched): the
// one worst moment is a wait of the packet's 15 ms and the hold, named by that packet.
TEST_F(PlotEdges, ListsTheOneLongWaitByItsLengthAndItsPacket) {
    Link link{};
    link.pacing = {44100, 0, 3, 0, 100, 100};
    write_file(dir_ / "held.btsnoop", one_stream(CaptureWriter::kH4, link, 2.5).writer().bytes());
    const Outcome r = run("$D --plot held.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string svg = read_file(dir_ / "held-1-aptx-44100.svg");
    const double wait_ms = 660 * 1000.0 / 44100 + 100;
    char want[64];
    snprintf(want, sizeof want, "a wait of %.1f ms (packet 101)", wait_ms);
    const size_t panel = std::min(svg.find("Worst moments"), svg.size());
    EXPECT_NE(svg.find(want), std::string::npos) << want << " in " << svg.substr(panel, 600);
    EXPECT_NE(svg.find("data-rank=\"1\""), std::string::npos);
    EXPECT_EQ(svg.find("data-rank=\"2\""), std::string::npos);
}

} // namespace
