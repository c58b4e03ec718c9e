// Where a capture stream's audio is missing, measured in time, and what its WAV holds there:
// silence of the gap's length by default, nothing with --gaps drop. Lost packets are measured
// within a tenth of the truth; jitter, bursts and a drifting sender clock are no loss; a pause
// between Suspend and Start is silence but no loss.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

struct Decoded {
    Outcome outcome;
    std::vector<int16_t> samples; // of stream 1's WAV
};

// The lost seconds that the summary gives for stream 1; -1 where it gives none.
double summary_lost_seconds(const std::string &err) {
    const size_t at = err.find(": stream 1: ");
    if (at == std::string::npos) return -1;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    if (line.find(" of audio, nothing lost, ") != std::string::npos) return 0;
    double audio = 0, lost = 0;
    if (sscanf(line.c_str(), ": stream 1: %lf s of audio, %lf s lost", &audio, &lost) != 2)
        return -1;
    return lost;
}

// The longest runs of silent frames (both channels zero) that reach `least` frames.
std::vector<size_t> silent_runs(const std::vector<int16_t> &samples, size_t least) {
    std::vector<size_t> runs;
    size_t run = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] == 0 && samples[i + 1] == 0) {
            ++run;
            continue;
        }
        if (run >= least) runs.push_back(run);
        run = 0;
    }
    if (run >= least) runs.push_back(run);
    return runs;
}

// From the first packet's audio to the last packet's end, on the capture's clock, in frames.
double span_frames(const ExpectedStream &e, int rate, size_t packet_frames) {
    return double(e.times_us.back() - e.times_us.front()) * 1e-6 * rate + double(packet_frames);
}

class CaptureGaps : public InScratchFolder {
  protected:
    // The capture as call.btsnoop, decoded with `options`; the WAV of its one stream is `wav`.
    Decoded decode(const A2dpCapture &c, const std::string &wav_name, const std::string &options) {
        write_file(dir_ / "call.btsnoop", c.writer().bytes());
        Decoded r;
        r.outcome = run("$D " + options + " call.btsnoop");
        const std::string wav = read_file(dir_ / wav_name);
        if (wav.size() > 80) r.samples = samples_of(wav_audio(wav));
        return r;
    }
};

Link paced_link(bool hd, int rtp, int rate, size_t payload, const Pacing &pacing) {
    Link link{.hd = hd, .rate = rate, .payload_bytes = payload};
    link.rtp = rtp;
    link.pacing = pacing;
    return link;
}

struct LossCase {
    const char *name;
    bool hd;
    int rtp; // 1: RTP, whose sequence and timestamps tell; 0: only the capture's clock tells
    int rate;
    size_t payload;
    const char *wav; // the stream's output
};

const LossCase kLossCases[] = {
    {"aptX, by the clock", false, 0, 44100, 660, "call-1-aptx-44100.wav"},
    {"aptX HD, by RTP", true, 1, 48000, 648, "call-1-aptxhd-48000.wav"},
    {"aptX HD, by the clock", true, 0, 48000, 648, "call-1-aptxhd-48000.wav"},
    {"aptX at 48 kHz in short packets, by the clock", false, 0, 48000, 440,
     "call-1-aptx-48000.wav"},
};

TEST_F(CaptureGaps, MeasuresEveryFiftiethPacketLostAndFillsItWithSilence) {
    for (const LossCase &k : kLossCases) {
        SCOPED_TRACE(k.name);
        Link link = paced_link(k.hd, k.rtp, k.rate, k.payload, {k.rate, 3, 11});
        const size_t packet_frames = k.payload / (k.hd ? 6 : 4) * 4;
        const size_t packets = size_t(20.0 * k.rate / double(packet_frames));
        // None in the last 50: a loss with fewer than 32 packets after it, within a second of
        // the end, cannot be told from lateness by the clock.
        link.lost = every_nth(50, packets - 50);
        const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 20);
        const ExpectedStream &e = c.expected.at(0);
        ASSERT_GT(e.lost_frames, 0u);
        const double truth = double(e.lost_frames) / k.rate;

        const Decoded filled = decode(c, k.wav, "");
        ASSERT_EQ(filled.outcome.code, 0) << filled.outcome.err;
        EXPECT_NEAR(summary_lost_seconds(filled.outcome.err), truth, 0.1 * truth)
            << filled.outcome.err;
        const double span = span_frames(e, k.rate, packet_frames);
        EXPECT_NEAR(double(filled.samples.size() / 2), span, 0.01 * span);
        // One silence for each loss, at least half of the packet it stands for.
        EXPECT_EQ(silent_runs(filled.samples, packet_frames / 2).size(), e.lost_before.size());
        // RTP's timestamps give each gap to the frame.
        if (k.rtp == 1) {
            EXPECT_EQ(filled.samples, plugin_decode(e, true));
        }

        const Decoded dropped = decode(c, k.wav, "--gaps drop");
        ASSERT_EQ(dropped.outcome.code, 0) << dropped.outcome.err;
        EXPECT_EQ(dropped.samples, plugin_decode(e)); // spliced, as the payloads decode
        EXPECT_NEAR(summary_lost_seconds(dropped.outcome.err), truth, 0.1 * truth);
        const double shorter =
            double(filled.samples.size() / 2) - double(dropped.samples.size() / 2);
        EXPECT_NEAR(shorter, double(e.lost_frames), 0.1 * double(e.lost_frames));
    }
}

struct SteadyCase {
    const char *name;
    bool hd;
    Pacing pacing;
    double seconds;
    const char *wav; // the stream's output
};

const SteadyCase kSteadyCases[] = {
    {"8 ms of jitter", false, {44100, 8, 7}, 600, "call-1-aptx-44100.wav"},
    {"a sender clock 200 ppm slow", false, {44100, 0, 1, 200}, 600, "call-1-aptx-44100.wav"},
    {"aptX HD, 8 ms of jitter and 200 ppm slow",
     true,
     {48000, 8, 3, 200},
     600,
     "call-1-aptxhd-48000.wav"},
    {"a packet held 40 ms, then a bunch",
     false,
     {44100, 1, 5, 0, 97, 40},
     60,
     "call-1-aptx-44100.wav"},
};

void PrintTo(const SteadyCase &c, std::ostream *os) { *os << c.name; }

// Ten minutes each: one case a test, so that they run side by side.
class SteadyStream : public CaptureGaps, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(SteadyStream, JitterBurstsAndADriftingSenderClockAreNoLossAndNoSilence) {
    const SteadyCase &k = GetParam();
    const Link link = paced_link(k.hd, 0, k.pacing.rate, k.hd ? 648 : 660, k.pacing);
    const A2dpCapture c = one_stream(CaptureWriter::kH4, link, k.seconds);
    const ExpectedStream &e = c.expected.at(0);
    const Decoded filled = decode(c, k.wav, "");
    ASSERT_EQ(filled.outcome.code, 0) << filled.outcome.err;
    EXPECT_EQ(summary_lost_seconds(filled.outcome.err), 0) << filled.outcome.err;
    EXPECT_NE(filled.outcome.out.find(" 0.00 s "), std::string::npos) << filled.outcome.out;
    EXPECT_EQ(filled.samples, plugin_decode(e)); // not one frame of silence
}

INSTANTIATE_TEST_SUITE_P(Links, SteadyStream, ::testing::ValuesIn(kSteadyCases),
                         [](const ::testing::TestParamInfo<SteadyCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p != 0; ++p)
                                 if (isalnum((unsigned char)*p)) name += *p;
                             return name;
                         });

TEST_F(CaptureGaps, APauseBetweenSuspendAndStartIsSilenceAndNoLoss) {
    for (const LossCase &k : {kLossCases[0], kLossCases[1]}) {
        SCOPED_TRACE(k.name);
        const Link link = paced_link(k.hd, k.rtp, k.rate, k.payload, {k.rate, 2, 5});
        const size_t packet_frames = k.payload / (k.hd ? 6 : 4) * 4;
        A2dpCapture c(CaptureWriter::kH4, 1021);
        c.setup(link);
        // The sender's encoder starts afresh at the Start.
        const std::vector<uint8_t> groups =
            encode_restarting(make_signal(aptx_host::Signal::music, size_t(4 * k.rate), k.rate, 9),
                              k.hd, {100 * packet_frames});
        for (size_t i = 0; (i + 1) * k.payload <= groups.size(); ++i) {
            if (i == 100) c.pause(link, 1.5);
            c.media(link, i,
                    std::vector<uint8_t>(groups.begin() + long(i * k.payload),
                                         groups.begin() + long((i + 1) * k.payload)));
        }
        c.close(link);
        const ExpectedStream &e = c.expected.at(0);
        ASSERT_EQ(e.fresh, std::set<size_t>{100});

        const Decoded filled = decode(c, k.wav, "");
        ASSERT_EQ(filled.outcome.code, 0) << filled.outcome.err;
        EXPECT_EQ(summary_lost_seconds(filled.outcome.err), 0) << filled.outcome.err;
        const double span = span_frames(e, k.rate, packet_frames);
        EXPECT_NEAR(double(filled.samples.size() / 2), span, 0.01 * span);
        const std::vector<size_t> runs = silent_runs(filled.samples, packet_frames);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_NEAR(double(runs[0]), 1.5 * k.rate, double(packet_frames));

        const Decoded dropped = decode(c, k.wav, "--gaps drop");
        ASSERT_EQ(dropped.outcome.code, 0) << dropped.outcome.err;
        EXPECT_EQ(dropped.samples, plugin_decode(e));
    }
}

// A packet that RTP shows captured twice is no loss, and its audio comes once: the WAV keeps
// the capture's clock.
TEST_F(CaptureGaps, APacketCapturedTwiceIsDecodedOnceAndNoLoss) {
    Link link = paced_link(true, 1, 48000, 648, {48000, 2, 3});
    link.twice = {60, 61, 200};
    const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 3);
    const ExpectedStream &e = c.expected.at(0);
    ASSERT_EQ(e.packets, e.payloads.size() + 3);
    const Decoded filled = decode(c, "call-1-aptxhd-48000.wav", "");
    ASSERT_EQ(filled.outcome.code, 0) << filled.outcome.err;
    EXPECT_EQ(summary_lost_seconds(filled.outcome.err), 0) << filled.outcome.err;
    EXPECT_EQ(filled.samples, plugin_decode(e));
}

} // namespace
