// aptx-decode --plot: a picture of each stream whose markers and level sit where the capture put
// the loss, the damage and the silence; and a size that does not grow with the stream.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plot/capture_plot.h"
#include "plot/plot_svg.h"
#include "plot/stream_plot.h"
#include "plot_reading.h"

namespace {

using namespace testing_aptx;

using Plot = InScratchFolder;

// aptX HD at 48 kHz, 648-byte payloads (9 ms of audio) captured every 9 ms: packet 40 lost,
// packet 100 damaged, 40 packets of silence from packet 150, a damaged record after packet 120.
TEST_F(Plot, ShowsTheLossTheDamageAndTheSilenceWhereTheyHappened) {
    A2dpCapture c(CaptureWriter::kH4);
    const Link link{.handle = 0x0042, .remote = kSpeaker, .hd = true, .rate = 48000, .lost = {40}};
    c.setup(link);
    std::vector<int32_t> pcm = make_signal(aptx_host::Signal::music, 260 * 432, 48000, 12);
    std::fill(pcm.begin() + 150 * 432 * 2, pcm.begin() + 190 * 432 * 2, 0);
    const std::vector<uint8_t> groups = encode(pcm, true);
    std::vector<double> sent; // each packet's capture time, seconds from the first
    uint64_t first_us = 0, damaged_record_us = 0;
    for (size_t i = 0; i < 250; ++i) {
        std::vector<uint8_t> p(groups.begin() + long(i * 648),
                               groups.begin() + long((i + 1) * 648));
        if (i == 100) {
            for (size_t at = 300; at < 360; at += 6)
                p[at] ^= 0x08; // parity bits of ten groups
        }
        c.writer().advance(6000); // and 3 ms more in media()
        c.media(link, i, p);
        if (i == 0) first_us = c.writer().time_us();
        sent.push_back(double(c.writer().time_us() - first_us) / 1e6);
        if (i == 120) {
            c.writer().raw_acl(false, {0x42, 0x10, 0x03, 0x00, 0xaa, 0xbb, 0xcc}); // no start
            damaged_record_us = c.writer().time_us();
        }
    }
    write_file(dir_ / "call.btsnoop", c.writer().bytes());
    const Outcome r = run("$D --plot call.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string path = dir_ / "call-1-aptxhd-48000.svg";
    const std::string svg = read_file(path);
    ASSERT_FALSE(svg.empty()) << r.out;
    EXPECT_TRUE(well_formed(path));
    EXPECT_NE(svg.find("call.btsnoop, stream 1: aptX HD, 48000 Hz, "), std::string::npos);

    EXPECT_NEAR(attribute(svg, "marker loss", "data-t"), sent[41], 0.0005);
    EXPECT_EQ(attribute(svg, "marker loss", "data-samples"), 1);
    EXPECT_EQ(attribute(svg, "marker loss", "data-packet"), 41); // the 41st packet that came
    // The packet after the loss resynchronises too; so does the damaged one, or the next.
    const auto resyncs = attribute_values(svg, "marker resync", "data-t");
    EXPECT_TRUE(
        std::any_of(resyncs.begin(), resyncs.end(),
                    [&](double t) { return t >= sent[100] - 1e-4 && t <= sent[101] + 1e-4; }))
        << resyncs.size() << " resynchronisation markers";
    EXPECT_NEAR(attribute(svg, "marker damaged", "data-t"),
                double(damaged_record_us - first_us) / 1e6, 0.0015);
    EXPECT_GT(attribute(svg, "marker damaged", "data-record"), 0);

    // The loudest block of each pixel column, in dBFS, against its time.
    ASSERT_EQ(elements_with(svg, "level left loudest").size(), 1u);
    size_t silent = 0, loud = 0;
    for (const auto &[t, db] : loudest_left(svg)) {
        // The silent packets, 150 to 190, less the decoder's delay and a packet each side.
        if (t > sent[153] && t < sent[187]) {
            EXPECT_LE(db, -80) << "at " << t << " s";
            ++silent;
        } else if (t > sent[20] && t < sent[140]) {
            loud += db > -40;
        }
    }
    EXPECT_GT(silent, 10u); // one point a 20 ms block
    EXPECT_GT(loud, 40u);
    if (system("command -v rsvg-convert >/dev/null") == 0) {
        EXPECT_TRUE(renders(path));
    }
}

TEST_F(Plot, DrawsARawStreamBesideItsAudio) {
    write_file(dir_ / "in.aptx",
               encode(make_signal(aptx_host::Signal::chord, 44100, 44100), false));
    const Outcome r = run("$D -q --plot in.aptx -o out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(well_formed(dir_ / "out.svg"));
    EXPECT_NE(read_file(dir_ / "out.svg").find("in.aptx: aptX, 44100 Hz"), std::string::npos);
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"in.aptx", "out.wav", "out.svg"}));
    EXPECT_EQ(run("$D --plot - -o - <in.aptx >/dev/null").code, 1);
}

// aptX HD at 48 kHz paced at its rate (9 ms a packet), packets 100 to 129 lost: the silence put
// in their place reaches the picture, whose level falls to silence over the gap; spliced, the
// gap holds no level at all.
TEST_F(Plot, TheLevelFallsToSilenceWhereAudioIsMissing) {
    Link link{.handle = 0x0042, .remote = kSpeaker, .hd = true, .rate = 48000};
    link.pacing = {48000};
    for (size_t n = 100; n < 130; ++n)
        link.lost.insert(n);
    write_file(dir_ / "call.btsnoop", one_stream(CaptureWriter::kH4, link, 2.4).writer().bytes());
    const double from = 100 * 0.009 + 0.04, to = 130 * 0.009 - 0.04; // a block clear of each end
    for (const char *gaps : {"silence", "drop"}) {
        SCOPED_TRACE(gaps);
        const Outcome r = run("$D --plot --gaps " + std::string(gaps) + " call.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        size_t in_gap = 0, silent = 0, loud = 0;
        for (const auto &[t, db] : loudest_left(read_file(dir_ / "call-1-aptxhd-48000.svg"))) {
            if (t > from && t < to) {
                ++in_gap;
                silent += db <= -80;
            } else {
                loud += db > -40;
            }
        }
        EXPECT_GT(loud, 40u);
        if (std::string(gaps) == "silence") {
            EXPECT_GE(in_gap, 5u); // one point a 20 ms block
            EXPECT_EQ(silent, in_gap);
        } else {
            EXPECT_EQ(silent, 0u);
        }
    }
}

// An hour of packets every 7.5 ms, 20 ms level blocks and a resynchronisation every few
// seconds: the picture stays well under a megabyte, and a browser opens it in a blink.
TEST(PlotSize, AnHourStaysUnderAMegabyte) {
    aptx_host::StreamPlot plot(16000);
    plot.set_payload_seconds(0.0075);
    std::vector<int16_t> block(2 * 320, 1000);
    for (size_t i = 0; i < 3600 * 50; ++i) {
        const double t = double(i) * 0.02;
        plot.audio(block.data(), block.size(), t);
        if (i % 3 == 0) {
            for (int k = 0; k < 8; ++k)
                plot.packet(t + k * 0.0075);
        }
        if (i % 200 == 0) plot.event({aptx_host::PlotEvent::resync, t, i, i, 64, ""});
    }
    const std::string svg = render_svg(plot, {"an hour", 1, "aptX", 16000, "a > b"});
    printf("    an hour's picture: %zu bytes\n", svg.size());
    EXPECT_LT(svg.size(), 1u << 20);
    ScratchDir dir;
    write_file(dir / "hour.svg", std::vector<uint8_t>(svg.begin(), svg.end()));
    EXPECT_TRUE(well_formed(dir / "hour.svg"));
}

// An hour of aptX at 44.1 kHz as a capture gives it (660 frames a packet, 8 ms of jitter, every
// 50th packet lost, a resynchronisation every 997th): the picture parses, stays under a
// megabyte, and draws every loss and resynchronisation, many to a mark with their count.
TEST(PlotSize, AnHourOfALossyJitteryCaptureStaysUnderAMegabyte) {
    constexpr int kRate = 44100;
    constexpr size_t kGroups = 165, kFrames = 4 * kGroups;
    constexpr uint64_t kStart = 1765000000000000ull; // capture times count from 1970
    PacedClock clock(Pacing{kRate, 8.0, 3});
    aptx_host::CapturePlot plot(kRate);
    std::vector<int16_t> pcm(2 * kFrames);
    size_t lost = 0, resyncs = 0;
    const size_t packets = 3600 * kRate / kFrames;
    for (size_t i = 0; i < packets; ++i) {
        const uint64_t at = kStart + clock.arrival_us(i, i * kFrames);
        if (i % 50 == 49) {
            ++lost;
            continue;
        }
        for (size_t k = 0; k < kFrames; ++k) // a 441 Hz tone at -12 dBFS
            pcm[2 * k] = pcm[2 * k + 1] =
                int16_t(8000 * sin(double(i * kFrames + k) / 100 * M_PI * 2));
        aptx_host::TimedPacket p; // aptX: no RTP header
        p.capture_us = at;
        p.frames = kFrames;
        p.record = i + 1;
        plot.packet(p);
        plot.audio(pcm.data(), pcm.size(), at);
        const bool resync = i % 997 == 0;
        resyncs += resync;
        plot.decoded(at, resync ? 64 : 0);
    }
    const std::string svg = plot.svg({"an hour", 1, "aptX", kRate, "a > b"});
    printf("    an hour of a lossy capture: %zu bytes\n", svg.size());
    EXPECT_LT(svg.size(), 1u << 20);
    ScratchDir dir;
    write_file(dir / "hour.svg", std::vector<uint8_t>(svg.begin(), svg.end()));
    EXPECT_TRUE(well_formed(dir / "hour.svg"));
    if (system("command -v rsvg-convert >/dev/null") == 0) {
        EXPECT_TRUE(renders(dir / "hour.svg"));
    }
    for (const auto &[kind, want] : {std::pair{"marker loss", lost}, {"marker resync", resyncs}}) {
        SCOPED_TRACE(kind);
        const std::vector<double> counts = attribute_values(svg, kind, "data-count");
        double drawn = 0;
        for (double n : counts)
            drawn += n;
        EXPECT_EQ(drawn, double(want));
        // An hour is far more events than there is room for one mark each.
        EXPECT_LT(counts.size(), want);
        EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [](double n) { return n > 1; }));
    }
    EXPECT_EQ(elements_with(svg, "class=\"worst\"").size(), 10u);
}

} // namespace
