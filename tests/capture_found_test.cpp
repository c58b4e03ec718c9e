// Streams found by what their channel carries, and media joined to the streams that the
// signalling configured: headers that are not RTP's, records cut at the start, short streams,
// a pause, media of the other variant, two endpoints waiting on one link, and captures with half
// their packets cut. Each expectation comes from how the capture was made.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "capability.h"
#include "cli_fixture.h"
#include "json_report.h"

namespace {

using namespace testing_aptx;
using nlohmann::json;

constexpr uint16_t kHandle = 0x0043, kMediaCid = 0x0070;
constexpr uint64_t kPacketUs = 14966; // 660 frames at 44.1 kHz

// `packets` media packets of aptX music, 660 bytes each, on a channel that no signalling in the
// capture opened, paced at 44.1 kHz. Each starts with `header` (its bytes 2 and 3 the packet's
// number), and the first `cut` records keep only 40 bytes.
std::vector<uint8_t> unsignalled(size_t packets, const std::vector<uint8_t> &header, size_t cut = 0,
                                 uint64_t apart_us = kPacketUs) {
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::music, uint32_t(packets * 660), 44100, 9), false);
    CaptureWriter w(CaptureWriter::kH4, 1021);
    w.local_address(kPhone);
    w.connection_complete(kHandle, kHeadset);
    const uint64_t start = w.time_us();
    for (size_t n = 0; n < packets; ++n) {
        std::vector<uint8_t> p = header;
        if (p.size() >= 4) {
            p[2] = uint8_t(n >> 8);
            p[3] = uint8_t(n);
        }
        for (size_t k = n * 660; k < (n + 1) * 660; ++k) // byte by byte, as append() explains
            p.push_back(groups[k]);
        w.cut_records_to(n < cut ? 40 : 0);
        w.at(start + n * apart_us);
        w.l2cap(kHandle, false, kMediaCid, p);
    }
    return w.bytes();
}

using FoundByContent = InScratchFolder;

TEST_F(FoundByContent, FindsWhatTheChannelCarriesAndCountsEveryPacket) {
    // A header of RTP's size whose version bits are 0 is not RTP's: it is left in, the cycle
    // still holds across most of each packet, and the stream decodes.
    const std::vector<uint8_t> version0 = {0x00, 0x60, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    const struct {
        const char *what;
        std::vector<uint8_t> capture;
        size_t packets;
    } cases[] = {
        {"12-byte headers of version 0", unsignalled(60, version0), 60},
        // Cut before the channel is judged, a record shows too little of the cycle to tell
        // media by: the stream is found from the 43 whole packets after them.
        {"the first 3 records cut to 40 bytes", unsignalled(46, {}, 3), 43},
        {"only 5 packets", unsignalled(5, {}), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir_ / "late.btsnoop", c.capture);
        const Outcome listed = run("$D --list --json late.btsnoop");
        ASSERT_EQ(listed.code, 0) << listed.err;
        const json streams = only_capture(listed.out)["streams"];
        ASSERT_EQ(streams.size(), 1u) << streams;
        EXPECT_EQ(streams[0]["found_by"], "content");
        EXPECT_EQ(streams[0]["codec"], "aptX");
        EXPECT_EQ(streams[0]["packets"], c.packets);
        EXPECT_EQ(streams[0]["rate"], 44100);
    }
    // Decoded, the headers of version 0 left in cost each packet a few groups, not the stream.
    write_file(dir_ / "late.btsnoop", unsignalled(60, version0));
    const Outcome r = run("$D late.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string wav = read_file(dir_ / "late-1-aptx-44100.wav");
    EXPECT_GT(wav_audio(wav).size(), size_t(60 * 660 * 4) / 2) << r.err;
}

// A channel is called a stream only on evidence: one packet, or three, that keep the cycle by
// chance are not enough, however well they keep it; four on a connected link are.
TEST_F(FoundByContent, CallsAChannelAStreamOnlyFromAFewPackets) {
    for (const size_t packets : {1, 3, 4}) {
        SCOPED_TRACE(packets);
        write_file(dir_ / "few.btsnoop", unsignalled(packets, {}));
        const Outcome listed = run("$D --list --json few.btsnoop");
        const json streams = only_capture(listed.out)["streams"];
        if (packets < 4) {
            EXPECT_TRUE(streams.empty()) << streams;
            EXPECT_NE(listed.err.find("no channel whose packets keep the aptX cycle"),
                      std::string::npos)
                << listed.err;
            continue;
        }
        EXPECT_EQ(listed.code, 0) << listed.err;
        ASSERT_EQ(streams.size(), 1u) << streams;
        EXPECT_EQ(streams[0]["found_by"], "content");
        EXPECT_EQ(streams[0]["packets"], packets);
    }
}

// Packets all captured in one instant cannot be timed: the listing says the rate is not known
// and still exits 0; the decode names the option that gives it.
TEST_F(FoundByContent, ListsAStreamWhoseRateCannotBeTimed) {
    write_file(dir_ / "instant.btsnoop", unsignalled(6, {}, 0, 0));
    const Outcome listed = run("$D --list --json instant.btsnoop");
    EXPECT_EQ(listed.code, 0) << listed.err;
    const json s = only_capture(listed.out)["streams"].at(0);
    EXPECT_EQ(s["found_by"], "content");
    EXPECT_EQ(s["packets"], 6);
    EXPECT_TRUE(s["rate"].is_null()) << s;
    const Outcome decoded = run("$D --json instant.btsnoop");
    EXPECT_EQ(decoded.code, 2) << decoded.err;
    EXPECT_EQ(only_capture(decoded.out)["streams"].at(0)["result"],
              "rate not known (--stream N --rate HZ)");
}

using JoinedMedia = InScratchFolder;

// The media channel's connection missed, a Suspend and a Start in the middle: the pause is
// silence in the WAV, and nothing is lost.
TEST_F(JoinedMedia, APauseAfterAMissedConnectIsNoLoss) {
    Link link{.handle = kHandle};
    link.media_connect_captured = false;
    link.pacing = {44100, 2, 5};
    A2dpCapture c(CaptureWriter::kH4, 1021);
    c.setup(link);
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::music, 200 * 660, 44100, 4), false);
    for (size_t n = 0; n < 200; ++n) {
        if (n == 100) c.pause(link, 1.0);
        c.media(link, n,
                std::vector<uint8_t>(groups.begin() + long(n * 660),
                                     groups.begin() + long((n + 1) * 660)));
    }
    write_file(dir_ / "paused.btsnoop", c.writer().bytes());
    const Outcome r = run("$D --json paused.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    const json s = only_capture(r.out)["streams"].at(0);
    EXPECT_EQ(s["found_by"], "signalling");
    EXPECT_EQ(s["packets"], 200);
    EXPECT_EQ(s["lost_seconds"], 0.0) << r.err;
    // The pause's second of silence is in the WAV, beside the 200 packets' audio.
    const std::string wav = read_file(dir_ / "paused-1-aptx-44100.wav");
    const double seconds = double(wav_audio(wav).size()) / 4 / 44100;
    EXPECT_NEAR(seconds, 200 * 660.0 / 44100 + 1.0, 0.01) << r.err;
}

std::vector<uint8_t> slice(const std::vector<uint8_t> &groups, size_t n, size_t bytes) {
    return std::vector<uint8_t>(groups.begin() + long(n * bytes),
                                groups.begin() + long((n + 1) * bytes));
}

// Media on a channel that the capture did not see open is joined to the one stream that waits
// for it, and only where it carries that stream's variant: aptX media never becomes an aptX HD
// stream's, and with two endpoints waiting it becomes a stream of its own rather than a guess.
TEST_F(JoinedMedia, JoinsMediaOnlyToTheOneStreamOfItsVariantThatWaits) {
    const std::vector<uint8_t> aptx =
        encode(make_signal(aptx_host::Signal::music, 60 * 660, 44100, 6), false);
    const struct {
        const char *what;
        bool configured_hd;
        bool second_endpoint;
        size_t streams;     // in the table
        size_t media_index; // the one that carries the packets, from 0
    } cases[] = {
        {"one aptX stream waits", false, false, 1, 0},
        {"one aptX HD stream waits", true, false, 2, 1},
        {"two aptX streams wait", false, true, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Link link{.handle = kHandle, .hd = c.configured_hd, .payload_bytes = 660};
        link.media_connect_captured = false;
        A2dpCapture capture(CaptureWriter::kH4, 1021);
        capture.setup(link);
        if (c.second_endpoint) { // SEID 2 configured and opened too, its channel missed as well
            std::vector<uint8_t> set = {0x02 << 2, 0x03 << 2, 0x01, 0x00};
            append(set, aptx_host::capability_for(false, 44100));
            CaptureWriter &w = capture.writer();
            w.avdtp(kHandle, false, link.sig_remote(), 12, kCommand, kSetConfiguration, set);
            w.avdtp(kHandle, true, link.sig_phone(), 12, kAccept, kSetConfiguration, {});
            w.avdtp(kHandle, false, link.sig_remote(), 13, kCommand, kOpen, {0x02 << 2});
            w.avdtp(kHandle, true, link.sig_phone(), 13, kAccept, kOpen, {});
        }
        Link media = link;
        media.hd = false;
        media.rtp = 0;
        for (size_t n = 0; n < 60; ++n)
            capture.media(media, n, slice(aptx, n, 660));
        write_file(dir_ / "joined.btsnoop", capture.writer().bytes());
        const Outcome r = run("$D --list --json joined.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        const json streams = only_capture(r.out)["streams"];
        ASSERT_EQ(streams.size(), c.streams) << streams;
        for (size_t i = 0; i < c.streams; ++i) {
            SCOPED_TRACE(i + 1);
            const bool media_here = i == c.media_index;
            EXPECT_EQ(streams[i]["packets"], media_here ? 60 : 0);
            EXPECT_EQ(streams[i]["found_by"],
                      media_here && c.streams > 1 ? "content" : "signalling");
        }
        EXPECT_EQ(streams[c.media_index]["codec"], "aptX");
    }
}

// A stream whose packets were cut when captured fails the run where at least half of them
// were, as one with too little audio does; fewer than half are damage, and it decodes.
TEST_F(JoinedMedia, FailsAStreamWithHalfItsPacketsCut) {
    const std::vector<uint8_t> aptx =
        encode(make_signal(aptx_host::Signal::music, 40 * 660, 44100, 8), false);
    for (const size_t cut : {size_t(20), size_t(19)}) {
        SCOPED_TRACE(std::to_string(cut) + " of 40 cut");
        const Link link{.handle = kHandle};
        A2dpCapture capture(CaptureWriter::kH4, 1021);
        capture.setup(link);
        for (size_t n = 0; n < 40; ++n) {
            capture.writer().cut_records_to(n % 2 == 1 && n / 2 < cut ? 40 : 0);
            capture.media(link, n, slice(aptx, n, 660));
        }
        capture.writer().cut_records_to(0);
        write_file(dir_ / "half.btsnoop", capture.writer().bytes());
        const Outcome r = run("$D half.btsnoop");
        EXPECT_EQ(r.code, cut * 2 >= 40 ? 2 : 0) << r.err;
        EXPECT_EQ(run("$D --list half.btsnoop").code, 0);
    }
}

} // namespace
