// Captures in the shapes that real logs take when things go wrong: a packet captured twice or
// packets lost among a stream's first, links that drop and come back on the same handle,
// controllers that reset, and two controllers with the same handle numbers. Each decodes to the
// plug-in's decode of the payloads the sender sent, with a row of its own in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "pcapng_writer.h"
#include "plugin_decode.h"
#include "shell.h"
#include "table_rows.h"

namespace {

using namespace testing_aptx;

const uint8_t kLaptop[6] = {0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb}; // CB:A9:87:65:43:21

class CaptureShapes : public InScratchFolder {
  protected:
    // The capture as `file`, then aptx-decode with --gaps drop, which hands the plug-in exactly
    // the payloads that the capture holds.
    Outcome decode(const std::vector<uint8_t> &bytes, const std::string &file) {
        write_file(dir_ / file, bytes);
        return run("$D --gaps drop " + file);
    }
    // One stream over `link`: it decodes, exit 0, to the plug-in's decode of what was sent, as the
    // one row of the table, which is returned with what the run said.
    Row decodes_to_the_truth(const Link &link, const std::string &wav, Outcome &r) {
        const A2dpCapture capture = one_stream(CaptureWriter::kH4, link, 1.5);
        sent_ = capture.expected.at(0);
        r = decode(capture.writer().bytes(), "call.btsnoop");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(wav_samples(wav), plugin_decode(sent_));
        const std::vector<Row> rows = rows_of(r.out);
        EXPECT_EQ(rows.size(), 1u) << r.out;
        return rows.empty() ? Row{} : rows[0];
    }
    ExpectedStream sent_; // by the last of them
    // The audio in the WAV `name`, none where there is none.
    std::vector<int16_t> wav_samples(const std::string &name) {
        const std::string wav = read_file(dir_ / name);
        return wav.size() > 44 ? samples_of(wav_audio(wav)) : std::vector<int16_t>{};
    }
};

// Two H4 captures as one pcapng with an interface each (link type 201), their records in time
// order: a host with two Bluetooth controllers, as Wireshark captures it.
std::vector<uint8_t> two_interfaces(const std::vector<uint8_t> &pcap0,
                                    const std::vector<uint8_t> &pcap1) {
    struct Packet {
        uint64_t us;
        uint32_t interface;
        std::vector<uint8_t> bytes;
    };
    std::vector<Packet> packets;
    uint32_t interface = 0;
    for (const std::vector<uint8_t> *p : {&pcap0, &pcap1}) {
        const auto u32 = [&](size_t at) {
            return uint32_t((*p)[at]) | uint32_t((*p)[at + 1]) << 8 | uint32_t((*p)[at + 2]) << 16 |
                   uint32_t((*p)[at + 3]) << 24;
        };
        for (size_t at = 24; at + 16 <= p->size();) { // past the file header, record by record
            const uint32_t kept = u32(at + 8);
            packets.push_back({uint64_t(u32(at)) * 1000000 + u32(at + 4), interface,
                               std::vector<uint8_t>(p->begin() + long(at + 16),
                                                    p->begin() + long(at + 16 + kept))});
            at += 16 + kept;
        }
        ++interface;
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const Packet &a, const Packet &b) { return a.us < b.us; });
    PcapngWriter w;
    w.section(false);
    w.interface(201);
    w.interface(201);
    for (const Packet &k : packets)
        w.enhanced(k.interface, k.us, k.bytes);
    return w.bytes();
}

std::string address(const uint8_t a[6]) {
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1],
             a[0]);
    return text;
}

// What lands among a stream's first packets decides nothing wrong: a copy of one (with RTP or
// without), or a run of losses longer than RTP's usual steps.
TEST_F(CaptureShapes, FirstPacketsCapturedTwiceOrLostStillDecodeToTheTruth) {
    const struct {
        const char *what;
        bool hd;
        int rtp; // as Link::rtp
        bool scms_t;
        std::set<size_t> twice, lost;
    } cases[] = {
        {"aptX HD with RTP, the second packet captured twice", true, -1, false, {1}, {}},
        {"aptX HD with RTP, nine lost after the first",
         true,
         -1,
         false,
         {},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"aptX HD with RTP and SCMS-T, a copy and ten lost",
         true,
         -1,
         true,
         {0},
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"aptX with RTP, the first packet captured twice", false, 1, false, {0}, {}},
        {"aptX HD without RTP, the second captured twice", true, 0, false, {1}, {}},
        {"aptX without RTP, a copy mid-stream", false, 0, false, {60}, {}},
        {"aptX without RTP, twenty lost after the first",
         false,
         0,
         false,
         {},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Link link{.handle = 0x0041, .hd = c.hd, .rate = 48000, .scms_t = c.scms_t, .lost = c.lost};
        link.rtp = c.rtp;
        link.twice = c.twice;
        Outcome r;
        Row row = decodes_to_the_truth(
            link, c.hd ? "call-1-aptxhd-48000.wav" : "call-1-aptx-48000.wav", r);
        EXPECT_EQ(row["packets"], std::to_string(sent_.packets)) << r.out;
        const bool rtp = c.rtp == 1 || (c.rtp < 0 && c.hd);
        EXPECT_EQ(row["lost-pkts"], rtp ? std::to_string(sent_.rtp_lost) : "-") << r.out;
        EXPECT_EQ(r.err.find("duplicate media packet") != std::string::npos, !c.twice.empty())
            << r.err;
    }
}

// Two sessions one after the other on one handle number, or at once on two controllers that
// number their handles alike: each is a stream of its own, with its own devices.
struct Session {
    Link link;
    const uint8_t *local;
    const char *wav; // its stream's output
};

TEST_F(CaptureShapes, EachLinkOfEachControllerIsAStreamOfItsOwn) {
    enum class Between { drop, reset, none };
    const Link headset{.handle = 0x0041};
    Link speaker{.handle = 0x0041, .remote = kSpeaker, .hd = true, .rate = 48000};
    Link speaker_on_1 = speaker;
    speaker_on_1.controller = 1;
    const struct {
        const char *what;
        uint32_t datalink;
        bool pcap;
        Between between; // what ends the first session before the second starts
        std::vector<Session> sessions;
    } cases[] = {
        {"a link dropped, its handle given again",
         CaptureWriter::kH4,
         false,
         Between::drop,
         {{headset, kPhone, "call-1-aptx-44100.wav"},
          {speaker, kPhone, "call-2-aptxhd-48000.wav"}}},
        {"a controller reset in btmon",
         CaptureWriter::kMonitor,
         false,
         Between::reset,
         {{headset, kPhone, "call-1-aptx-44100.wav"},
          {speaker, kPhone, "call-2-aptxhd-48000.wav"}}},
        {"two controllers, one handle, in btmon",
         CaptureWriter::kMonitor,
         false,
         Between::none,
         {{headset, kPhone, "call-1-aptx-44100.wav"},
          {speaker_on_1, kLaptop, "call-2-aptxhd-48000.wav"}}},
        {"two controllers, one handle, in pcap",
         CaptureWriter::kMonitor,
         true,
         Between::none,
         {{headset, kPhone, "call-1-aptx-44100.wav"},
          {speaker_on_1, kLaptop, "call-2-aptxhd-48000.wav"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        A2dpCapture capture(c.datalink, 1021);
        std::vector<std::vector<uint8_t>> groups;
        for (const Session &s : c.sessions)
            groups.push_back(encode(
                make_signal(aptx_host::Signal::music, s.link.rate, s.link.rate, 5), s.link.hd));
        const auto packet = [&](size_t k, size_t n) {
            const size_t bytes = c.sessions[k].link.payload_bytes;
            return std::vector<uint8_t>(groups[k].begin() + long(n * bytes),
                                        groups[k].begin() + long((n + 1) * bytes));
        };
        const size_t packets = 60;
        if (c.between == Between::none) { // both at once
            capture.writer().controller(1);
            capture.writer().local_address(kLaptop);
            for (const Session &s : c.sessions)
                capture.setup(s.link);
            for (size_t n = 0; n < packets; ++n)
                for (size_t k = 0; k < c.sessions.size(); ++k)
                    capture.media(c.sessions[k].link, n, packet(k, n));
        } else {
            for (size_t k = 0; k < c.sessions.size(); ++k) {
                const Link &l = c.sessions[k].link;
                if (k > 0 && c.between == Between::drop) capture.drop(c.sessions[k - 1].link);
                if (k > 0 && c.between == Between::reset) {
                    capture.writer().delete_index();
                    capture.writer().local_address(kPhone); // New Index
                }
                capture.setup(l);
                for (size_t n = 0; n < packets; ++n)
                    capture.media(l, n, packet(k, n));
            }
        }
        const Outcome r = decode(c.pcap ? capture.writer().pcap() : capture.writer().bytes(),
                                 c.pcap ? "call.pcap" : "call.btsnoop");
        EXPECT_EQ(r.code, 0) << r.err;
        const std::vector<Row> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), c.sessions.size()) << r.out;
        for (size_t k = 0; k < c.sessions.size(); ++k) {
            const Session &s = c.sessions[k];
            EXPECT_EQ(rows[k].at("devices"), address(s.local) + " > " + address(s.link.remote))
                << r.out;
            EXPECT_EQ(rows[k].at("packets"), std::to_string(packets)) << r.out;
            EXPECT_EQ(wav_samples(s.wav), plugin_decode(capture.expected.at(k)));
        }
        EXPECT_EQ(r.err.find("for no stream"), std::string::npos) << r.err;
    }
    // A pcapng with two Bluetooth interfaces, a link with handle 0x041 on each.
    A2dpCapture first(CaptureWriter::kH4, 1021), second(CaptureWriter::kH4, 1021);
    second.writer().local_address(kLaptop);
    first.setup(headset);
    second.setup(speaker);
    const std::vector<uint8_t> a = encode(make_signal(aptx_host::Signal::music, 44100, 44100, 5),
                                          false),
                               b = encode(make_signal(aptx_host::Signal::music, 48000, 48000, 6),
                                          true);
    for (size_t n = 0; n < 60; ++n) {
        first.media(
            headset, n,
            std::vector<uint8_t>(a.begin() + long(n * 660), a.begin() + long((n + 1) * 660)));
        second.media(
            speaker, n,
            std::vector<uint8_t>(b.begin() + long(n * 648), b.begin() + long((n + 1) * 648)));
    }
    const Outcome r =
        decode(two_interfaces(first.writer().pcap(), second.writer().pcap()), "call.pcapng");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0].at("devices"), address(kPhone) + " > " + address(kHeadset)) << r.out;
    EXPECT_EQ(rows[1].at("devices"), address(kLaptop) + " > " + address(kSpeaker)) << r.out;
    EXPECT_EQ(wav_samples("call-1-aptx-44100.wav"), plugin_decode(first.expected.at(0)));
    EXPECT_EQ(wav_samples("call-2-aptxhd-48000.wav"), plugin_decode(second.expected.at(0)));
}

// Signalling whose channel opened before the capture began still flows, and is read: the stream
// it configures decodes as configured, a Suspend and Start on it are a pause and no loss (also
// for a stream joined mid-stream, found by content), and a stream set up after a Close has a row
// of its own.
TEST_F(CaptureShapes, SignallingWhoseOpeningWasMissedStillCounts) {
    enum class Shape { configured, from_media_connect, joined_paused, joined_then_new };
    const struct {
        const char *what;
        Shape shape;
        bool hd;
    } cases[] = {
        {"the signalling channel's opening missed", Shape::configured, false},
        {"the signalling channel's opening missed, aptX HD", Shape::configured, true},
        // The media channel is then the first the capture shows opened: it is media all the same.
        {"the capture starts at the media channel's connection", Shape::from_media_connect, false},
        {"joined mid-stream, then a 1 s pause", Shape::joined_paused, false},
        {"joined mid-stream, then Close and a 48 kHz stream", Shape::joined_then_new, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Link link{.handle = 0x0041, .hd = c.hd, .payload_bytes = size_t(c.hd ? 648 : 640)};
        link.pacing = {44100, 1, 3};
        link.signalling_connect_captured = false;
        link.opening_captured = c.shape != Shape::from_media_connect;
        if (c.shape == Shape::joined_paused || c.shape == Shape::joined_then_new)
            link.capture_from = 20;
        A2dpCapture capture(CaptureWriter::kH4, 1021);
        capture.setup(link);
        const size_t packets = 200, frames = link.payload_bytes / (c.hd ? 6 : 4) * 4;
        const bool pauses = c.shape == Shape::joined_paused;
        const std::vector<uint8_t> groups = encode_restarting(
            make_signal(aptx_host::Signal::music, packets * frames, 44100, 3), c.hd,
            pauses ? std::vector<size_t>{120 * frames} : std::vector<size_t>{});
        for (size_t n = 0; n < packets; ++n) {
            if (pauses && n == 120) capture.pause(link, 1.0);
            capture.media(
                link, n,
                std::vector<uint8_t>(groups.begin() + long(n * link.payload_bytes),
                                     groups.begin() + long((n + 1) * link.payload_bytes)));
        }
        Link next = link;
        if (c.shape == Shape::joined_then_new) {
            capture.close_stream(link);
            next.rate = 48000;
            next.pacing.rate = 48000;
            next.capture_from.reset();
            capture.configure(next);
            const std::vector<uint8_t> more =
                encode(make_signal(aptx_host::Signal::music, 100 * frames, 48000, 4), false);
            for (size_t n = 0; n < 100; ++n)
                capture.media(
                    next, n,
                    std::vector<uint8_t>(more.begin() + long(n * link.payload_bytes),
                                         more.begin() + long((n + 1) * link.payload_bytes)));
        }
        capture.close(next);
        const Outcome r = decode(capture.writer().bytes(), "call.btsnoop");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find(" s lost"), std::string::npos) << r.err; // a pause is no loss
        const std::vector<Row> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), c.shape == Shape::joined_then_new ? 2u : 1u) << r.out;
        EXPECT_EQ(rows[0].at("packets"), std::to_string(capture.expected.at(0).packets)) << r.out;
        EXPECT_EQ(rows[0].at("rate-from"), c.shape == Shape::configured ? "capability" : "timing")
            << r.out;
        if (c.shape == Shape::configured) {
            EXPECT_EQ(wav_samples(c.hd ? "call-1-aptxhd-44100.wav" : "call-1-aptx-44100.wav"),
                      plugin_decode(capture.expected.at(0)));
        }
        if (c.shape == Shape::joined_then_new) {
            EXPECT_EQ(rows[1].at("rate"), "48000") << r.out;
            EXPECT_EQ(wav_samples("call-2-aptx-48000.wav"), plugin_decode(capture.expected.at(1)));
        }
    }
}

// A media channel configured for L2CAP's enhanced retransmission or streaming mode: control
// fields, SDU lengths and FCSs come off, SDUs split over several I-frames are put together, and a
// retransmitted frame is not audio again.
TEST_F(CaptureShapes, MediaInEnhancedRetransmissionOrStreamingModeDecodes) {
    const struct {
        const char *what;
        uint8_t mode;
        bool hd;
        size_t mps;
        std::set<size_t> twice; // frames sent again, their TxSeq the same
    } cases[] = {
        {"enhanced retransmission, an SDU a frame", 3, false, 0, {}},
        {"enhanced retransmission, SDUs in 300-byte frames, two sent again",
         3,
         false,
         300,
         {30, 31}},
        {"streaming mode, SDUs in 250-byte frames", 4, false, 250, {}},
        {"enhanced retransmission, aptX HD with RTP", 3, true, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Link link{.handle = 0x0041, .hd = c.hd, .rate = 48000};
        link.l2cap_mode = c.mode;
        link.mps = c.mps;
        link.twice = c.twice;
        Outcome r;
        Row row = decodes_to_the_truth(
            link, c.hd ? "call-1-aptxhd-48000.wav" : "call-1-aptx-48000.wav", r);
        EXPECT_EQ(row["packets"], std::to_string(sent_.packets - c.twice.size())) << r.out;
    }
    // L2CAP's older retransmission and flow control modes are not read: the run says which
    // mode, and fails.
    for (const uint8_t mode : {1, 2}) {
        SCOPED_TRACE(int(mode));
        Link link{.handle = 0x0041, .rate = 48000};
        link.l2cap_mode = mode;
        const A2dpCapture capture = one_stream(CaptureWriter::kH4, link, 0.5);
        const Outcome r = decode(capture.writer().bytes(), "call.btsnoop");
        EXPECT_NE(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(mode == 1 ? "in L2CAP retransmission mode, which is not read"
                                       : "in L2CAP flow control mode, which is not read"),
                  std::string::npos)
            << r.err;
    }
}

// A pcap of bare H4 (link type 187) records no directions: where the headset's media CID is the
// phone's signalling CID, the signalling's replies are not media packets, nor media signalling.
TEST_F(CaptureShapes, ACidSharedByMediaAndSignallingIsToldApartWithoutDirections) {
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        Link link{.handle = 0x0041, .hd = hd, .rate = 48000};
        link.shared_cid = true;
        A2dpCapture capture = one_stream(CaptureWriter::kH4, link, 1, 1021, false);
        capture.pause(link, 0.5); // replies on the shared CID, mid-stream
        capture.close(link);
        const Outcome r = decode(capture.writer().pcap(true), "call.pcap");
        EXPECT_EQ(r.code, 0) << r.err;
        const std::vector<Row> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_EQ(rows[0].at("packets"), std::to_string(capture.expected.at(0).packets)) << r.out;
        EXPECT_EQ(wav_samples(hd ? "call-1-aptxhd-48000.wav" : "call-1-aptx-48000.wav"),
                  plugin_decode(capture.expected.at(0)));
        EXPECT_EQ(r.err.find("no command seen"), std::string::npos) << r.err;
    }
}

} // namespace
