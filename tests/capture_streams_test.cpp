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
#include "payloads.h"
#include "plugin_decode.h"
#include "shell.h"
#include "table_rows.h"

namespace {

using namespace testing_aptx;

using CaptureStreams = InScratchFolder;

// The row of an aptX stream at 44.1 kHz, as its capability names it, of 20 packets.
void expect_twenty_aptx_packets(Row row, const std::string &out) {
    EXPECT_EQ(row["codec"], "aptX") << out;
    EXPECT_EQ(row["rate"], "44100") << out;
    EXPECT_EQ(row["rate-from"], "capability") << out;
    EXPECT_EQ(row["packets"], "20") << out;
}

TEST_F(CaptureStreams, AStreamOfOneShortPacketLeavesNoFileAndTheTableSaysSo) {
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        // 20 groups: fewer than the 23 that the decoder withholds at the start.
        auto groups = encode(make_signal(aptx_host::Signal::chord, 4000, 44100), hd);
        groups.resize(20 * group_bytes(hd));
        write_file(dir_ / "one.btsnoop", capture_of(hd, {groups}).writer().bytes());
        const Outcome r = run("$D one.btsnoop");
        EXPECT_EQ(r.code, 2) << r.err;
        std::vector<Row> rows = rows_of(r.out);
        ASSERT_FALSE(rows.empty()) << r.out;
        EXPECT_EQ(rows[0]["codec"], hd ? "aptX HD" : "aptX") << r.out;
        EXPECT_NE(rows[0]["rest"].find("no audio decoded"), std::string::npos) << r.out;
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
        const size_t at = r.err.find("warning: big.btsnoop: stream 1: ");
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
        ASSERT_GT(wav.size(), 80u);
        EXPECT_EQ(samples_of(wav_audio(wav)), plugin_decode(capture.expected[0]));
        remove((dir_ / "big.btsnoop").c_str());
    }
}

// SBC at 44.1 kHz, as a phone configures it.
const std::vector<uint8_t> kSbc = {
    0x07, 0x06, 0x00, 0x00, // media codec category, length, audio, SBC
    0x21,                   // 44.1 kHz, joint stereo
    0x15, 0x02, 0x35,       // blocks, subbands, allocation; bitpool 2 to 53
};

// One aptX stream, 20 packets, with `signal` sent and answered by the headset with `answer`: after
// the 10th packet for Close and Suspend (an accepted Suspend followed by a Start); before the
// stream for Open, of an SBC endpoint that the phone then leaves for the aptX one. The capture,
// and the payloads that its aptX stream carries.
std::vector<uint8_t> answered(uint8_t signal, uint8_t answer,
                              std::vector<std::vector<uint8_t>> &payloads) {
    CaptureWriter w(CaptureWriter::kH4);
    const Link l{.handle = 0x0041};
    uint8_t label = 0;
    auto ask = [&](uint8_t what, uint8_t type, const std::vector<uint8_t> &command,
                   const std::vector<uint8_t> &reply) {
        w.avdtp(l.handle, false, l.sig_remote(), ++label, kCommand, what, command);
        w.avdtp(l.handle, true, l.sig_phone(), label, type, what, reply);
    };
    auto configuration = [](uint8_t seid, const std::vector<uint8_t> &codec) {
        std::vector<uint8_t> set = {uint8_t(seid << 2), 0x01 << 2, 0x01, 0x00}; // + transport
        append(set, codec);
        return set;
    };
    const uint8_t kBadState = 0x31, kSbcSeid = 2, kAptxSeid = 1; // the error: not in that state
    w.local_address(kPhone);
    w.connection_complete(l.handle, l.remote);
    w.l2cap_connect(l.handle, false, 0x0019, l.sig_phone(), l.sig_remote());
    if (signal == kOpen) {
        ask(kSetConfiguration, kAccept, configuration(kSbcSeid, kSbc), {});
        ask(kOpen, answer, {kSbcSeid << 2}, {kBadState});
    }
    ask(kSetConfiguration, kAccept,
        configuration(kAptxSeid, aptx_host::capability_for(false, 44100)), {});
    ask(kOpen, kAccept, {kAptxSeid << 2}, {});
    w.l2cap_connect(l.handle, false, 0x0019, l.media_phone(), l.media_remote());
    ask(kStart, kAccept, {kAptxSeid << 2}, {});
    // A sender restarts its encoder at a Start after a Suspend: 100 groups, 400 frames a packet.
    const bool pauses = signal == kSuspend && answer == kAccept;
    const auto groups =
        encode_restarting(make_signal(aptx_host::Signal::music, 20 * 400, 44100, 9), false,
                          pauses ? std::vector<size_t>{4000} : std::vector<size_t>{});
    payloads = cut(groups, 400, 400);
    payloads.resize(20);
    for (size_t i = 0; i < payloads.size(); ++i) {
        if (i == 10 && signal == kClose) ask(kClose, answer, {kAptxSeid << 2}, {kBadState});
        if (i == 10 && signal == kSuspend && answer == kReject)
            ask(kSuspend, kReject, {kAptxSeid << 2}, {kAptxSeid << 2, kBadState});
        if (i == 10 && signal == kSuspend && answer == kAccept) {
            ask(kSuspend, kAccept, {kAptxSeid << 2}, {});
            ask(kStart, kAccept, {kAptxSeid << 2}, {});
        }
        w.advance(3000);
        w.l2cap(l.handle, false, l.media_remote(), payloads[i]);
    }
    ask(kClose, kAccept, {kAptxSeid << 2}, {});
    w.l2cap_disconnect(l.handle, false, l.media_phone(), l.media_remote());
    return w.bytes();
}

TEST_F(CaptureStreams, ARejectedCommandOrAPauseLeavesTheStreamGoing) {
    const struct {
        const char *what;
        uint8_t signal, answer;
        int aptx_stream; // its number in the table
    } cases[] = {
        {"Close rejected", kClose, kReject, 1},
        {"Suspend rejected", kSuspend, kReject, 1},
        {"Open rejected", kOpen, kReject, 2},
        {"Suspend accepted, then Start", kSuspend, kAccept, 1}, // a pause, not an end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> payloads;
        write_file(dir_ / "call.btsnoop", answered(c.signal, c.answer, payloads));
        ASSERT_EQ(payloads.back().size(), 400u);
        const Outcome r = run("$D call.btsnoop");
        EXPECT_EQ(r.code, 0) << r.err;
        // One aptX stream of all 20 packets, and no stream after it.
        std::vector<Row> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), size_t(c.aptx_stream)) << r.out;
        expect_twenty_aptx_packets(rows.back(), r.out);
        const std::string name = "call-" + std::to_string(c.aptx_stream) + "-aptx-44100.wav";
        ExpectedStream want;
        want.capability = aptx_host::capability_for(false, 44100);
        want.payloads = payloads;
        if (c.signal == kSuspend && c.answer == kAccept) want.fresh = {10};
        const std::string wav = read_file(dir_ / name);
        ASSERT_GT(wav.size(), 80u) << r.out;
        EXPECT_EQ(samples_of(wav_audio(wav)), plugin_decode(want));
        remove((dir_ / name).c_str());
    }
}

// A controller that logs each media packet with bytes past its end.
TEST_F(CaptureStreams, DecodesAclRecordsLongerThanTheirLengthFieldWithANote) {
    A2dpCapture c(CaptureWriter::kH4);
    const Link l{.handle = 0x0041};
    c.setup(l);
    const auto groups = encode(make_signal(aptx_host::Signal::music, 20 * 400, 44100, 5), false);
    ExpectedStream want;
    want.capability = aptx_host::capability_for(false, 44100);
    want.payloads = cut(groups, 400, 400);
    want.payloads.resize(20);
    for (const auto &p : want.payloads) {
        ASSERT_EQ(p.size(), 400u);
        const uint8_t cid_low = uint8_t(l.media_remote()),
                      cid_high = uint8_t(l.media_remote() >> 8);
        std::vector<uint8_t> acl = {
            0x41, 0x20, 0x94,    0x01,     // handle 0x041, first fragment, 404 bytes
            0x90, 0x01, cid_low, cid_high, // L2CAP: 400 bytes to the media channel
        };
        append(acl, p);
        append(acl, {0xee, 0xee, 0xee}); // past the packet
        c.writer().raw_acl(false, acl);
    }
    c.close(l);
    write_file(dir_ / "call.btsnoop", c.writer().bytes());
    const Outcome r = run("$D call.btsnoop");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("call.btsnoop: 20 ACL packets whose length field disagrees with the "
                         "record (first: record "),
              std::string::npos)
        << r.err;
    std::vector<Row> rows = rows_of(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;
    expect_twenty_aptx_packets(rows[0], r.out);
    const std::string wav = read_file(dir_ / "call-1-aptx-44100.wav");
    ASSERT_GT(wav.size(), 80u);
    EXPECT_EQ(samples_of(wav_audio(wav)), plugin_decode(want));
}

} // namespace
