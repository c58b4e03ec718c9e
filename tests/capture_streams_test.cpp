// A capture's aptX streams end to end: what a stream that is too short, too large or argued over
// in its signalling comes out as, in the table, the warnings and the audio.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_backend.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

std::string row(const std::string &table, int number) {
    const std::string start = "\n" + std::to_string(number) + " ";
    const size_t at = table.find(start);
    if (at == std::string::npos) return "";
    return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

std::vector<std::vector<uint8_t>> cut(const std::vector<uint8_t> &bytes, size_t first,
                                      size_t size) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0, n = first; at + n <= bytes.size(); at += n, n = size)
        out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
    return out;
}

// One stream whose media packets carry `payloads`, and nothing else.
A2dpCapture capture_of(bool hd, const std::vector<std::vector<uint8_t>> &payloads) {
    A2dpCapture c(CaptureWriter::kH4);
    const Link link{0x0041, kHeadset, hd, 44100, false, 0, {}, 0};
    c.setup(link);
    for (size_t i = 0; i < payloads.size(); ++i)
        c.media(link, i, payloads[i]);
    c.close(link);
    return c;
}

using CaptureStreams = InScratchFolder;

TEST_F(CaptureStreams, AStreamOfOneShortPacketLeavesNoFileAndTheTableSaysSo) {
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        // 20 groups: fewer than the 23 that the decoder withholds at the start.
        auto groups = encode(make_signal(aptx_host::Signal::chord, 4000, 44100), hd);
        groups.resize(20 * group_bytes(hd));
        write_file(dir_ / "one.btsnoop", capture_of(hd, {groups}).writer().bytes());
        const Outcome r = run("$D one.btsnoop");
        EXPECT_EQ(r.code, 2) << r.err;
        const std::string line = row(r.out, 1);
        EXPECT_NE(line.find(hd ? "aptX HD" : "aptX "), std::string::npos) << r.out;
        EXPECT_NE(line.find("no audio decoded"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("one.btsnoop: stream 1: too short to decode"), std::string::npos)
            << r.err;
        EXPECT_EQ(listing(dir_.path()), std::set<std::string>{"one.btsnoop"});
    }
}

// What the plain decoder leaves of each payload when it decodes into the plug-in's room: 1,024
// groups of four stereo frames of 3-byte samples. It stops at a break in the parity cycle, so the
// cuts must keep the cycle's place.
size_t groups_past_the_room(const std::vector<std::vector<uint8_t>> &payloads, bool hd) {
    aptx_context *ctx = aptx_init(hd);
    std::vector<uint8_t> room(1024 * 4 * 2 * 3);
    size_t left = 0;
    for (const auto &p : payloads) {
        size_t written = 0;
        left += p.size() - aptx_decode(ctx, p.data(), p.size(), room.data(), room.size(), &written);
    }
    aptx_finish(ctx);
    return left / group_bytes(hd);
}

TEST_F(CaptureStreams, WarnsOfGroupsDroppedPastTheRoomWithTheirCountAndPayloads) {
    const struct {
        bool hd;
        size_t first, size; // groups: the first payload's and the 8 others'
        size_t oversized;   // payloads that hold more than the room takes
        size_t dropped;     // 0: as many as the plain decoder leaves
    } cases[] = {
        {false, 100, 1504, 8, 0},
        {false, 1502, 1032, 9, 0}, // the first payload's withheld groups take no room
        {true, 1030, 1104, 8, 0},
        {true, 1054, 2048, 9, 0},
        // 1 of each 1,025 dropped, which breaks the cycle: the plug-in resynchronises as well.
        {false, 300, 1025, 8, 8 * (1025 - 1024)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ", then " + std::to_string(c.size));
        const size_t g = group_bytes(c.hd);
        const auto groups = encode(
            make_signal(aptx_host::Signal::music, (c.first + 8 * c.size) * 4, 44100, 3), c.hd);
        const auto payloads = cut(groups, c.first * g, c.size * g);
        ASSERT_EQ(payloads.size(), 9u);
        A2dpCapture capture = capture_of(c.hd, payloads);
        write_file(dir_ / "big.btsnoop", capture.writer().bytes());
        const Outcome r = run("$D big.btsnoop");
        EXPECT_EQ(r.code, 0) << r.err;
        const size_t dropped = c.dropped != 0 ? c.dropped : groups_past_the_room(payloads, c.hd);
        // Its own part of the stream's warning, beside any loss to resynchronisation.
        const size_t at = r.err.find("warning: stream 1: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string warning = r.err.substr(at, r.err.find('\n', at) - at);
        const std::string part = std::to_string(dropped) +
                                 " codeword groups past the plug-in's room dropped in " +
                                 std::to_string(c.oversized) + " payloads";
        EXPECT_TRUE(warning.find(": " + part) != std::string::npos ||
                    warning.find("; " + part) != std::string::npos)
            << warning;
        const std::string wav =
            read_file(dir_ / (c.hd ? "big-1-aptxhd-44100.wav" : "big-1-aptx-44100.wav"));
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(samples_of(wav.substr(44)), plugin_decode(capture.expected[0]));
        remove((dir_ / "big.btsnoop").c_str());
    }
}

} // namespace
