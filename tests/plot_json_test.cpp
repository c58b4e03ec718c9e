// aptx-decode --plot --json: in one run, the figures the picture's summary shows are those the
// JSON gives, as the summary prints them.
#include <gtest/gtest.h>

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "plot_reading.h"

namespace {

using namespace testing_aptx;
using nlohmann::json;

using PlotAndJson = InScratchFolder;

// `v` with `decimals` places, as a reader of the JSON would print it.
std::string places(double v, int decimals) {
    char text[48];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A figure's data-value holds six places: within half of the sixth of the JSON's value.
constexpr double kDataValue = 5e-7 + 1e-12;

// `seconds` of music over `link`, with media packet `cut` kept to its first 40 bytes when
// captured, as a snap length keeps it: a packet in the capture whose audio never decodes.
A2dpCapture with_cut_packet(const Link &link, double seconds, size_t cut) {
    A2dpCapture c(CaptureWriter::kH4, 1021);
    c.setup(link);
    const std::vector<uint8_t> groups = encode(
        make_signal(aptx_host::Signal::music, size_t(seconds * link.rate), link.rate, 12), link.hd);
    const size_t n = link.payload_bytes;
    for (size_t i = 0; (i + 1) * n <= groups.size(); ++i) {
        c.writer().cut_records_to(i == cut ? 40 : 0);
        c.media(
            link, i,
            std::vector<uint8_t>(groups.begin() + long(i * n), groups.begin() + long((i + 1) * n)));
    }
    c.writer().cut_records_to(0);
    c.close(link);
    return c;
}

// A lossy, jittery capture of each variant: aptX with no RTP, whose losses only the clock shows,
// and aptX HD with RTP, whose sequence counts them. Both lose packets of a length that leaves
// the parity cycle, so the plug-in resynchronises after each loss; one packet is captured
// twice, and one cut short, both of them packets of the capture as the JSON counts them.
TEST_F(PlotAndJson, SummaryShowsTheJsonsFigures) {
    const struct {
        const char *name;
        bool hd;
        int rate, rtp;
        size_t payload, every;
        double jitter_ms;
    } cases[] = {
        {"aptX, no RTP", false, 44100, 0, 660, 37, 3.0}, // 165 groups: 5 past a cycle
        {"aptX HD, RTP", true, 48000, 1, 648, 29, 4.0},  // 108 groups: 4 past a cycle
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Link link{.handle = 0x0042,
                  .remote = kSpeaker,
                  .hd = k.hd,
                  .rate = k.rate,
                  .payload_bytes = k.payload,
                  .lost = every_nth(k.every, 4000)};
        link.rtp = k.rtp;
        link.pacing = {k.rate, k.jitter_ms, 13};
        link.twice = {200};
        const A2dpCapture c = with_cut_packet(link, 15.0, 300);
        write_file(dir_ / "lossy.btsnoop", c.writer().bytes());
        const Outcome r = run("$D --plot --json lossy.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_NE(r.err.find("cut short when captured"), std::string::npos) << r.err;
        const json j = only_capture(r.out); // throws, and so fails, on anything but JSON
        ASSERT_EQ(j.at("streams").size(), 1u);
        const json &s = j["streams"][0];
        const std::string wav = s.at("output");
        ASSERT_EQ(wav.substr(wav.size() - 4), ".wav");
        const std::string svg = read_file(dir_ / (wav.substr(0, wav.size() - 4) + ".svg"));
        ASSERT_FALSE(svg.empty()) << wav;
        // What makes the capture lossy and jittery, as the JSON states it.
        ASSERT_EQ(s.at("packets"), c.expected[0].packets);
        ASSERT_GT(s.at("lost_seconds").get<double>(), 0);
        ASSERT_GT(s.at("resyncs").get<uint64_t>(), 0u);
        ASSERT_GT(s.at("jitter_ms").get<double>(), 0);

        // The JSON has no largest interval: PlotFigures checks the panel's against the
        // capture's times.
        const uint64_t packets = s["packets"], resyncs = s["resyncs"];
        const double audio = s["audio_seconds"], lost = s["lost_seconds"];
        const double jitter = s["jitter_ms"];
        EXPECT_EQ(visible_text(svg, "data-name=\"packets\""),
                  "packets: " + std::to_string(packets));
        EXPECT_EQ(figure(svg, "packets"), double(packets));
        EXPECT_EQ(visible_text(svg, "data-name=\"audio_seconds\""),
                  "audio: " + places(audio, 2) + " s");
        EXPECT_NEAR(figure(svg, "audio_seconds"), audio, kDataValue);
        EXPECT_EQ(visible_text(svg, "data-name=\"lost_seconds\""),
                  "lost audio: " + places(lost, 3) + " s");
        EXPECT_NEAR(figure(svg, "lost_seconds"), lost, kDataValue);
        EXPECT_EQ(visible_text(svg, "data-name=\"resyncs\""),
                  "resynchronisations: " + std::to_string(resyncs));
        EXPECT_EQ(figure(svg, "resyncs"), double(resyncs));
        EXPECT_EQ(visible_text(svg, "data-name=\"jitter_ms\""),
                  "jitter (RFC 3550): " + places(jitter, 2) + " ms");
        EXPECT_NEAR(figure(svg, "jitter_ms"), jitter, kDataValue);
        if (k.rtp == 1) {
            ASSERT_GT(s.at("lost_packets").get<uint64_t>(), 0u);
            const uint64_t lost_packets = s["lost_packets"];
            EXPECT_EQ(visible_text(svg, "data-name=\"lost_packets\""),
                      "lost packets: " + std::to_string(lost_packets) + " (RTP sequence)");
            EXPECT_EQ(figure(svg, "lost_packets"), double(lost_packets));
        } else {
            // No sequence to count by: the JSON has no figure, and the panel says so.
            EXPECT_TRUE(s.at("lost_packets").is_null());
            EXPECT_EQ(figure(svg, "lost_packets"), -1);
            EXPECT_NE(svg.find(">lost packets: - (no RTP sequence)<"), std::string::npos);
        }
    }
}

} // namespace
