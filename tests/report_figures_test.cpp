// The figures of a stream's report, as the summary, the table and --json give them: what is
// lost, the silence put in its place, what is left unknown (null), and the offered
// capabilities' places, each against the truth of how the input was made.
#include <gtest/gtest.h>

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "plugin_decode.h"
#include "report/stream_report.h"
#include "shell.h"

namespace {

using namespace testing_aptx;
using nlohmann::json;

std::string two_places(const char *format, double v) {
    char text[64];
    snprintf(text, sizeof text, format, v);
    return text;
}

// The summary's words for a stream's time: a loss too short for a hundredth of a second still
// names its packets, and the silence is what the gaps hold.
TEST(StreamSummary, NamesWhatWasLostAndTheSilenceInItsPlace) {
    const struct {
        const char *what;
        double lost_seconds;
        std::optional<uint64_t> lost_packets;
        double silence_seconds;
        std::string want;
    } cases[] = {
        // One aptX HD packet of 8 groups: 32 frames at 48 kHz.
        {"one short packet lost", 32.0 / 48000, 1, 32.0 / 48000, "0.00 s lost (1 packet)"},
        {"nothing lost", 0, 0, 0, "nothing lost"},
        {"no RTP, nothing lost", 0, std::nullopt, 0, "nothing lost"},
        // 40 packets of 660 frames at 44.1 kHz.
        {"forty packets lost", 40 * 660.0 / 44100, 40, 40 * 660.0 / 44100,
         "0.60 s lost (40 packets), jitter 0.00 ms; 0.60 s of silence in the gaps"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        aptx_host::StreamReport r;
        r.audio_seconds = 10;
        r.lost_seconds = c.lost_seconds;
        r.lost_packets = c.lost_packets;
        const std::string text = aptx_host::describe_time(r, c.silence_seconds);
        EXPECT_NE(text.find(c.want), std::string::npos) << text;
        EXPECT_EQ(text.find("silence") != std::string::npos, c.silence_seconds > 0) << text;
    }
}

using ReportFigures = InScratchFolder;

// Lost packets with RTP: the sequence counts them and the timestamps give their length, whether
// the packets come paced or 3 ms apart, and whether the packet after them waits 700 ms; the WAV
// holds that length of silence in their place.
TEST_F(ReportFigures, RtpLossesAreTheirPacketsLengthAndThatMuchSilence) {
    const struct {
        const char *what;
        Pacing pacing;
        std::set<size_t> lost;
    } cases[] = {
        {"unpaced, 3 lost", {}, {100, 200, 300}},
        {"paced, 40 lost behind a 700 ms hold", {44100, 0, 1, 0, 1000, 700}, run_of(960, 40)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Link link{.lost = c.lost};
        link.rtp = 1;
        link.pacing = c.pacing;
        const A2dpCapture capture = one_stream(CaptureWriter::kH4, link, 20);
        const ExpectedStream &e = capture.expected.at(0);
        ASSERT_EQ(e.lost_frames, c.lost.size() * 660);
        write_file(dir_ / "call.btsnoop", capture.writer().bytes());
        const Outcome r = run("$D --json call.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        const json s = only_capture(r.out)["streams"].at(0);
        const double truth = double(e.lost_frames) / 44100;
        EXPECT_NEAR(s["lost_seconds"].get<double>(), truth, 1e-9);
        EXPECT_EQ(s["lost_packets"], c.lost.size());
        const std::string line =
            two_places("%.2f s lost (", truth) + std::to_string(c.lost.size()) + " packets)";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(two_places("; %.2f s of silence in the gaps", truth)),
                  std::string::npos)
            << r.err;
        // The WAV: the decoded audio and the lost packets' length of silence.
        const std::string wav = read_file(dir_ / "call-1-aptx-44100.wav");
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(wav_audio(wav).size() / 4, plugin_decode(e).size() / 2 + e.lost_frames);
    }
}

// A codec whose framing is not read carries, in each packet, what its RTP timestamps step by:
// its losses are those packets' frames, at the rate that their pace shows.
TEST_F(ReportFigures, AnUnreadCodecsPacketsAreAsLongAsTheirTimestampsStep) {
    Link vendor{0x0043, kHeadset, false, 44100, false, 660, {100, 200, 300}, 0};
    vendor.codec = {0x07, 0x0a, 0x00, 0xff, // media codec, length, audio, vendor-specific
                    0x34, 0x12, 0x00, 0x00, // vendor ID 0x00001234, little-endian
                    0x01, 0x00,             // codec ID 1
                    0x00, 0x00};            // its own configuration
    vendor.rtp = 1;
    vendor.pacing = {44100, 0, 1};
    const A2dpCapture capture = one_stream(CaptureWriter::kH4, vendor, 10);
    const ExpectedStream &e = capture.expected.at(0);
    write_file(dir_ / "v.btsnoop", capture.writer().bytes());
    const Outcome r = run("$D --list --json v.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const json s = only_capture(r.out)["streams"].at(0);
    ASSERT_EQ(e.lost_frames, 3u * 660); // 165 groups of four frames a packet, as timestamped
    ASSERT_TRUE(s["lost_seconds"].is_number()) << s;
    EXPECT_NEAR(s["lost_seconds"].get<double>(), double(e.lost_frames) / 44100, 1e-9);
    EXPECT_EQ(s["lost_packets"], 3);
}

// What cannot be measured is null, not 0: a configured stream that sent no media has no lost
// time and no jitter.
TEST_F(ReportFigures, AStreamWithNoPacketsHasNoLostTimeAndNoJitter) {
    const Link link{};
    A2dpCapture quiet(CaptureWriter::kH4);
    quiet.setup(link);
    write_file(dir_ / "quiet.btsnoop", quiet.writer().bytes());
    for (const char *options : {"--list", ""}) {
        SCOPED_TRACE(options);
        const Outcome r = run(std::string("$D --json ") + options + " quiet.btsnoop");
        const json s = only_capture(r.out)["streams"].at(0);
        EXPECT_EQ(s["packets"], 0);
        EXPECT_TRUE(s["lost_seconds"].is_null()) << s;
        EXPECT_TRUE(s["jitter_ms"].is_null()) << s;
    }
}

// A capture stream's record is filled where each fact is known: its decode's come first and stand
// against the capture's, which come once it is read, and the capture's own reasons for not
// decoding come before what the decode said; only a decoded stream names its output.
TEST(StreamRecord, KeepsItsDecodesFactsAndPutsTheCapturesReasonsFirst) {
    aptx_host::DecodeResult decoded;
    decoded.rate = 48000;
    decoded.output_kept = true;
    decoded.path = "call-1-aptx-48000.wav";
    decoded.stats.samples = 2 * 48000 * 3; // three seconds of stereo
    decoded.stats.payloads_with_loss = 2;
    const struct {
        const char *what;
        bool started;
        const char *said; // what the decode said, where it started
        uint64_t cut_packets;
        aptx_host::StreamRate timing; // what the timing tells, once the capture is read
        std::optional<int32_t> rate;
        const char *result;
        bool output;
    } cases[] = {
        {"decoded",
         true,
         aptx_host::kDecoded,
         0,
         {44100, aptx_host::RateFrom::timing},
         48000,
         "decoded",
         true},
        {"decoded, though mostly cut short when captured",
         true,
         aptx_host::kDecoded,
         6,
         {44100, aptx_host::RateFrom::timing},
         48000,
         "media cut short when captured",
         false},
        {"its output failed at the end",
         true,
         "out: No space left on device",
         0,
         {44100, aptx_host::RateFrom::timing},
         48000,
         "out: No space left on device",
         false},
        {"not started, its rate unknown",
         false,
         "",
         0,
         {},
         std::nullopt,
         "rate not known (--stream N --rate HZ)",
         false},
        {"not started, with a rate",
         false,
         "",
         0,
         {44100, aptx_host::RateFrom::timing},
         44100,
         "no media packets",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        aptx_host::CaptureStream s;
        s.number = 1;
        s.aptx = true;
        s.found_by_content = true;
        s.packets = 10;
        s.cut_packets = c.cut_packets;
        aptx_host::StreamReport r;
        if (c.started) {
            r.result = c.said;
            take_decode(r, decoded);
        }
        take_capture(r, s, c.timing);
        take_result(r, s, aptx_host::Skipped::none, 0, c.started);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.output, c.output ? std::optional<std::string>(decoded.path) : std::nullopt);
        if (c.started) {
            EXPECT_EQ(r.audio_seconds, 3.0);
            EXPECT_EQ(r.resyncs, 2u);
        }
        EXPECT_EQ(r.packets, 10u);
    }
}

// A raw stream's lost time is what resynchronisation left out: the clean decode of as many
// groups less the damaged one's, in frames of two samples.
TEST_F(ReportFigures, ARawStreamLosesWhatResynchronisationLeftOut) {
    const std::vector<uint8_t> clean =
        encode(make_signal(aptx_host::Signal::music, 88200, 44100, 5), false);
    std::vector<uint8_t> damaged = clean;
    for (size_t at = 20000; at < 20000 + 40; ++at) // ten groups of noise
        damaged[at] ^= uint8_t(0x5a + at);
    write_file(dir_ / "damaged.aptx", damaged);
    const Outcome r = run("$D --json damaged.aptx -o out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t lost_samples = plugin_decode(clean, false, 44100, 660).size() -
                                plugin_decode(damaged, false, 44100, 660).size();
    ASSERT_GT(lost_samples, 0u);
    const json s = only_capture(r.out)["streams"].at(0);
    EXPECT_NEAR(s["lost_seconds"].get<double>(), double(lost_samples) / 2 / 44100, 1e-9);
    EXPECT_EQ(s["resyncs"], 1);
}

// Each offered capability keeps its link's handle and its endpoint's SEID in their own fields.
TEST_F(ReportFigures, OfferedCapabilitiesKeepTheirHandleAndSeid) {
    write_file(dir_ / "call.btsnoop", two_links(CaptureWriter::kH4).writer().bytes());
    const Outcome r = run("$D --json --list call.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const json offered = only_capture(r.out)["offered"];
    ASSERT_EQ(offered.size(), 2u) << offered;
    // The headset's link is 0x041 and the speaker's 0x042; each answers for its SEID 1.
    const int handles[] = {0x041, 0x042};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(offered[i]["handle"], handles[i]) << offered[i];
        EXPECT_EQ(offered[i]["seid"], 1) << offered[i];
        EXPECT_EQ(offered[i]["by"], "remote");
    }
}

// A capture whose plug-in cannot be loaded: each stream says so, and not that the plug-in
// refused it, the first that tried to load it and those after; nothing is written, and the run
// ends with the plug-in's exit code.
TEST_F(ReportFigures, AStreamWhosePlugInIsNotLoadedSaysSoAndWritesNothing) {
    write_file(dir_ / "call.btsnoop", two_links(CaptureWriter::kH4).writer().bytes());
    const Outcome r = run("$D --json --plugin none.so call.btsnoop");
    EXPECT_EQ(r.code, 4) << r.err;
    const json streams = only_capture(r.out)["streams"];
    // The aptX stream at 44.1 kHz, then the aptX HD one at 48 kHz and, reconfigured, 44.1 kHz:
    // packets of 660 bytes of aptX (four bytes to four frames) and 648 of aptX HD (six to four).
    const struct {
        double frames_per_packet;
        int rate;
    } want[] = {{660, 44100}, {648 / 6 * 4, 48000}, {648 / 6 * 4, 44100}};
    ASSERT_EQ(streams.size(), std::size(want)) << streams;
    for (size_t i = 0; i < std::size(want); ++i) {
        const json &s = streams[i];
        EXPECT_EQ(s["result"], "plug-in not loaded") << s;
        EXPECT_TRUE(s["output"].is_null()) << s;
        // With no rate from the plug-in, its audio is its packets'.
        EXPECT_NEAR(s["audio_seconds"].get<double>(),
                    s["packets"].get<double>() * want[i].frames_per_packet / want[i].rate, 1e-9)
            << s;
    }
    EXPECT_EQ(listing(dir_.path()), std::set<std::string>{"call.btsnoop"});
}

// The real Moto G capture's SBC stream: its 1,585 RTP sequence numbers run unbroken (tshark's
// rtp.seq shows no step but by one), so none is lost.
TEST(RealCaptureFigures, TheMotoGsSbcStreamLostNoPacket) {
    const std::string path = std::string(APTX_SHARED_CAPTURES) + "/motog2013-lghbs730.btsnoop";
    if (read_file(path).empty()) GTEST_SKIP() << path << " is not here";
    ScratchDir dir;
    const Outcome r = run_shell(APTX_DECODE_PATH, "$D --json --list '" + path + "'", dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const json s = only_capture(r.out)["streams"].at(0);
    EXPECT_EQ(s["codec"], "SBC");
    EXPECT_EQ(s["packets"], 1585);
    EXPECT_EQ(s["lost_packets"], 0);
}

} // namespace
