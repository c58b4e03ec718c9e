// Evidence before silence: where a capture's clock disagrees with its stream's pace (one stray
// stamp early, at zero or late; a step ahead or back, with RTP or without, in a stream found by
// content) nothing is filled, and each is reported in the same words by the table, the JSON and
// the picture. A real loss is still filled, and no fill is longer than --max-gap.
#include <gtest/gtest.h>

#include <math.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;
using nlohmann::json;

constexpr int64_t kSecond = 1000000, kHour = 3600 * kSecond;
constexpr size_t kAt = 200; // the packet where the clock misbehaves

struct ClockCase {
    const char *what;
    bool hd; // aptX HD carries RTP, aptX not
    std::map<size_t, int64_t> steps, strays;
    const char *kind; // the one clock event expected; "" for none
    double seconds;   // its size, by how the capture was made; < 0: only its sign
    std::set<size_t> lost = {};
    std::string options = "";
    std::optional<size_t> capture_from = std::nullopt; // a stream found by content
};

std::set<size_t> packets_from(size_t first, size_t count) {
    std::set<size_t> out;
    for (size_t i = 0; i < count; ++i)
        out.insert(first + i);
    return out;
}

const ClockCase kCases[] = {
    {"a stamp an hour early", false, {}, {{kAt, -kHour}}, "stray_timestamp", -3600},
    {"a stamp at zero", false, {}, {{kAt, kStampedZero}}, "stray_timestamp", -1},
    {"a stamp ten hours late", false, {}, {{kAt, 10 * kHour}}, "stray_timestamp", 36000},
    {"the first stamp at zero", false, {}, {{0, kStampedZero}}, "stray_timestamp", -1},
    {"ten hours ahead, no RTP", false, {{kAt, 10 * kHour}}, {}, "clock_step", 36000},
    {"three hours ahead with RTP", true, {{kAt, 3 * kHour}}, {}, "clock_step", 10800},
    {"three seconds back", false, {{kAt, -3 * kSecond}}, {}, "clock_step", -3},
    {"ten hours back with RTP", true, {{kAt, -10 * kHour}}, {}, "clock_step", -36000},
    {"1,000 s ahead, found by content",
     false,
     {{kAt, 1000 * kSecond}},
     {},
     "clock_step",
     1000,
     {},
     "",
     1},
    {"three packets lost, no RTP: filled", false, {}, {}, "", 0, {kAt, kAt + 1, kAt + 2}},
    {"a second lost by RTP, past --max-gap 0.5",
     true,
     {},
     {},
     "spliced",
     -1,
     packets_from(kAt, 111), // 111 of 9 ms: a second
     "--max-gap 0.5"},
};

// The index among the captured packets of packet `n` as it was sent.
size_t captured_index(const ClockCase &k, size_t n) {
    size_t before = k.capture_from.value_or(0);
    for (size_t l : k.lost)
        before += l < n;
    return n - before;
}

// The SVG's text as written, its entities read back.
std::string unescaped(std::string s) {
    for (const auto &[entity, c] : {std::pair<std::string, std::string>{"&apos;", "'"},
                                    {"&quot;", "\""},
                                    {"&lt;", "<"},
                                    {"&gt;", ">"},
                                    {"&amp;", "&"}}) {
        for (size_t at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1))
            s.replace(at, entity.size(), c);
    }
    return s;
}

class CaptureClock : public InScratchFolder {};

TEST_F(CaptureClock, FillsOnlyWhatWasLostAndReportsTheClockInTheSameWords) {
    for (const ClockCase &k : kCases) {
        SCOPED_TRACE(k.what);
        const int rate = k.hd ? 48000 : 44100;
        const std::string outputs = k.hd ? "call-1-aptxhd-48000" : "call-1-aptx-44100";
        Link link{.hd = k.hd, .rate = rate, .lost = k.lost};
        link.pacing = {rate, 2, 5};
        link.clock_steps = k.steps;
        link.stray_stamps = k.strays;
        link.capture_from = k.capture_from;
        const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 8);
        const ExpectedStream &e = c.expected.at(0);
        write_file(dir_ / "call.btsnoop", c.writer().bytes());

        const Outcome r = run("$D -q --plot --json " + k.options + " call.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        const json stream = only_capture(r.out)["streams"][0];
        json clock = json::array();
        for (const json &e : stream["events"]) {
            const std::string kind = e["event"];
            if (kind == "clock_step" || kind == "stray_timestamp" || kind == "spliced")
                clock.push_back(e);
            // A clock's jump is no wait for a packet.
            EXPECT_NE(kind, "late") << e.dump();
        }
        ASSERT_EQ(clock.size(), std::string(k.kind).empty() ? 0u : 1u) << clock.dump();
        // The WAV holds the audio decoded, with silence only where packets were lost and short
        // enough to fill.
        const std::string wav = read_file(dir_ / (outputs + ".wav"));
        const bool filled = !k.lost.empty() && std::string(k.kind).empty();
        const std::vector<int16_t> got = samples_of(wav_audio(wav)),
                                   want = plugin_decode(e, filled);
        if (k.capture_from || filled) {
            // Begun mid-stream, or placed by the clock: within a packet of the truth, where three
            // packets of silence more or less would show.
            const double packet_samples = double(k.hd ? 432 : 660) * 2;
            EXPECT_NEAR(double(got.size()), double(want.size()), packet_samples);
        } else {
            EXPECT_EQ(got, want);
        }
        // The sender's clock keeps its pace across the capture clock's doings.
        const json &timing = stream["timing"];
        if (k.lost.empty() && timing.is_object() && timing["clock_drift_ppm"].is_number()) {
            EXPECT_LT(fabs(double(timing["clock_drift_ppm"])), 500) << timing.dump();
        }
        if (clock.empty()) continue;
        const json &note = clock[0];
        EXPECT_EQ(note["event"], k.kind);
        const size_t at =
            k.lost.empty() ? (k.strays.empty() ? k.steps.begin()->first : k.strays.begin()->first)
                           : *k.lost.rbegin() + 1;
        EXPECT_EQ(note["frame"], e.records.at(captured_index(k, at)));
        const double seconds = note.contains("clock_seconds") ? double(note["clock_seconds"])
                                                              : double(note["lost_ms"]) / 1000;
        if (k.seconds == -1) {
            EXPECT_GT(fabs(seconds), k.kind == std::string("spliced") ? 0.5 : 1e9);
        } else if (k.seconds < 0) {
            EXPECT_NEAR(seconds, k.seconds, 0.05);
        } else {
            EXPECT_NEAR(fabs(seconds), k.seconds, 0.05);
        }
        const std::string text = note["detail"];
        // A spliced gap is said even with -q; the rest only in the reports.
        EXPECT_EQ(r.err.find(text) != std::string::npos, k.kind == std::string("spliced")) << r.err;
        const Outcome table = run("$D --list " + k.options + " call.btsnoop");
        EXPECT_NE(table.out.find("stream 1: " + text + "\n"), std::string::npos) << table.out;
        const std::string svg = unescaped(read_file(dir_ / (outputs + ".svg")));
        EXPECT_NE(svg.find("data-text=\"" + text + "\""), std::string::npos);
        // The picture spans the audio, not the clock's jump.
        const double audio = stream["audio_seconds"];
        const size_t span_at = svg.find("data-seconds-per-pixel=\"");
        ASSERT_NE(span_at, std::string::npos);
        const double per_pixel = strtod(svg.c_str() + span_at + 24, nullptr);
        EXPECT_LT(per_pixel * 900, audio + 60);
    }
}

} // namespace
