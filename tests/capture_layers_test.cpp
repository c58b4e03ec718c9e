// Each layer of the capture reader on its own: bytes in, what it hands the layer above out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/a2dp_media.h"
#include "capture/capture_notes.h"
#include "capture/hci_acl.h"
#include "capture/l2cap_channels.h"
#include "capture/media_frames.h"
#include "capture/rtp_header.h"
#include "capture/stream_timing.h"
#include "capture_frames.h"

namespace {

using namespace aptx_host;
using testing_aptx::acl_record;
using testing_aptx::Frames;

TEST(HciAclLayer, PutsFragmentsTogetherIntoWholeFrames) {
    CaptureNotes notes;
    LinkAddresses addresses;
    Frames frames;
    HciAcl hci(notes, addresses, frames);
    const std::vector<uint8_t> start = {
        0x41, 0x20, 0x06, 0x00, // handle 0x041, first fragment, 6 bytes
        0x05, 0x00, 0x40, 0x00, // L2CAP: 5 bytes to CID 0x0040
        0xaa, 0xbb,             // the first 2 of them
    };
    const std::vector<uint8_t> rest = {0x41, 0x10, 0x03, 0x00, 0xcc, 0xdd, 0xee}; // continuing
    hci.feed(acl_record(start, true, 7));
    EXPECT_TRUE(frames.got.empty());
    hci.feed(acl_record(rest, true, 8));
    ASSERT_EQ(frames.got.size(), 1u);
    EXPECT_EQ(frames.got[0],
              (std::vector<uint8_t>{0x05, 0x00, 0x40, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}));
    // The frame comes from the record that completed it, on the fragments' link.
    EXPECT_EQ(frames.at[0].record, 8u);
    EXPECT_EQ(frames.at[0].timestamp_us, 8000u);
    EXPECT_EQ(frames.at[0].handle, 0x041);
    EXPECT_TRUE(frames.at[0].received);
    hci.feed(acl_record(rest, true, 9)); // a continuation with nothing to continue
    ASSERT_EQ(notes.anomalies().count("ACL continuation fragments with no start"), 1u);
    EXPECT_EQ(notes.anomalies().at("ACL continuation fragments with no start").first_record, 9u);
    ASSERT_EQ(notes.events().size(), 1u);
    EXPECT_EQ(notes.events()[0].timestamp_us, 9000u);
}

// Some controllers log a few bytes past the ACL packet: the length field says where it ends.
TEST(HciAclLayer, TakesAnAclPacketByItsLengthFieldWhereTheRecordIsLonger) {
    for (size_t extra = 1; extra <= 3; ++extra) {
        SCOPED_TRACE(extra);
        CaptureNotes notes;
        LinkAddresses addresses;
        Frames frames;
        HciAcl hci(notes, addresses, frames);
        const std::vector<uint8_t> frame = {0x03, 0x00, 0x40, 0x00, 0xaa, 0xbb, 0xcc};
        std::vector<uint8_t> whole = {0x41, 0x20, 0x07, 0x00}; // handle 0x041, first, 7 bytes
        std::vector<uint8_t> start = {0x41, 0x20, 0x05, 0x00}; // the same frame in two parts
        std::vector<uint8_t> rest = {0x41, 0x10, 0x02, 0x00};
        for (size_t i = 0; i < frame.size(); ++i) {
            whole.push_back(frame[i]);
            (i < 5 ? start : rest).push_back(frame[i]);
        }
        for (size_t i = 0; i < extra; ++i) { // what was logged past each packet
            whole.push_back(0xee);
            start.push_back(0xee);
            rest.push_back(0xee);
        }
        hci.feed(acl_record(whole, true, 1));
        hci.feed(acl_record(start, true, 2));
        hci.feed(acl_record(rest, true, 3));
        EXPECT_EQ(frames.got, (std::vector<std::vector<uint8_t>>{frame, frame}));
        const auto &a = notes.anomalies();
        ASSERT_EQ(a.count("ACL packets whose length field disagrees with the record"), 1u);
        EXPECT_EQ(a.at("ACL packets whose length field disagrees with the record").count, 3u);
        EXPECT_EQ(a.size(), 1u);
    }
}

TEST(CaptureNotes, CountsEachKindAndNamesItInTheNumberTheCountNeeds) {
    CaptureNotes notes;
    const AnomalyKind kind{"ACL packet shorter than its header",
                           "ACL packets shorter than their header"};
    CaptureFrame at;
    at.record = 4;
    at.offset = 321;
    notes.note(at, kind, "first");
    ASSERT_EQ(notes.anomalies().size(), 1u);
    const Anomaly &a = notes.anomalies().at(kind.many);
    EXPECT_EQ(counted(kind.many, a), "1 ACL packet shorter than its header");
    at.record = 5;
    notes.note(at, kind, "second");
    EXPECT_EQ(counted(kind.many, a), "2 ACL packets shorter than their header");
    // Where it first occurred stays the first one's.
    EXPECT_EQ(a.first_record, 4u);
    EXPECT_EQ(a.first_offset, 321u);
    EXPECT_EQ(a.detail, "first");
    EXPECT_EQ(notes.events().size(), 2u);
}

struct Channels : AvdtpChannels {
    std::vector<std::string> events;
    void opened(const CaptureFrame &, int c, bool signalling) override {
        events.push_back("open " + std::to_string(c) + (signalling ? " signalling" : " media"));
    }
    void closed(int c) override { events.push_back("close " + std::to_string(c)); }
    void signalling(const CaptureFrame &p) override {
        events.push_back("signalling " + std::to_string(p.channel) + " " + std::to_string(p.size));
    }
    void media(const CaptureFrame &p) override {
        events.push_back("media " + std::to_string(p.channel) + " " + std::to_string(p.size));
    }
};

TEST(L2capLayer, OpensAvdtpChannelsFromTheirSignallingAndRoutesTheirFrames) {
    CaptureNotes notes;
    Channels up;
    L2capChannels l2cap(notes, up);
    auto frame = [&](bool received, const std::vector<uint8_t> &bytes) {
        CaptureFrame f;
        f.received = received;
        f.handle = 0x041;
        f.data = bytes.data();
        f.size = bytes.size();
        l2cap.frame(f);
    };
    auto signal = [&](bool received, std::vector<uint8_t> command) {
        std::vector<uint8_t> f = {uint8_t(command.size()), 0x00, 0x01, 0x00}; // to CID 1
        for (uint8_t b : command) // byte by byte: GCC 12 takes insert here for an overflow
            f.push_back(b);
        frame(received, f);
    };
    for (uint16_t cid : {0x40, 0x41}) {
        // Connection request: PSM 0x0019 from CID `cid`; the response: dest 0x60+, source `cid`.
        signal(false, {0x02, uint8_t(cid), 0x04, 0x00, 0x19, 0x00, uint8_t(cid), 0x00});
        signal(true, {0x03, uint8_t(cid), 0x08, 0x00, uint8_t(cid + 0x20), 0x00, uint8_t(cid), 0x00,
                      0x00, 0x00, 0x00, 0x00});
    }
    frame(false, {0x02, 0x00, 0x60, 0x00, 0x10, 0x01}); // to the first channel: AVDTP Discover
    frame(true, {0x03, 0x00, 0x41, 0x00, 1, 2, 3});     // to the second, back
    signal(false, {0x06, 0x07, 0x04, 0x00, 0x61, 0x00, 0x41, 0x00}); // the second disconnects
    EXPECT_EQ(up.events, (std::vector<std::string>{"open 0 signalling", "open 1 media",
                                                   "signalling 0 2", "media 1 3", "close 1"}));
}

// A command whose length runs past the end of its frame: the rest of the buffer beyond the frame
// would make it a good connection request, and must not be read.
// L2CAP's FCS is CRC-16/ARC: its catalogue check value is that of the nine digits.
TEST(L2capLayer, ComputesTheFcsAsCrc16) {
    const char digits[] = "123456789";
    EXPECT_EQ(l2cap_fcs(reinterpret_cast<const uint8_t *>(digits), 9), 0xBB3D);
    EXPECT_EQ(l2cap_fcs(nullptr, 0), 0);
}

TEST(L2capLayer, ReportsACommandLongerThanItsFrameAndReadsNothingPastIt) {
    for (size_t over = 1; over <= 3; ++over) {
        SCOPED_TRACE(over);
        CaptureNotes notes;
        Channels up;
        L2capChannels l2cap(notes, up);
        // Connection request, PSM 0x0019, source CID 0x0040: 8 bytes of command.
        const std::vector<uint8_t> request = {0x02, 0x07, 0x04, 0x00, 0x19, 0x00, 0x40, 0x00};
        std::vector<uint8_t> bytes = {uint8_t(request.size() - over), 0x00, 0x01, 0x00};
        for (uint8_t b : request) // the frame ends `over` bytes before the command does
            bytes.push_back(b);
        CaptureFrame f;
        f.handle = 0x041;
        f.data = bytes.data();
        f.size = bytes.size() - over;
        l2cap.frame(f);
        // The answer to that request, as if it had been read.
        const std::vector<uint8_t> answer = {0x0c, 0x00, 0x01, 0x00, 0x03, 0x07, 0x08, 0x00,
                                             0x60, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
        CaptureFrame g = f;
        g.received = true;
        g.data = answer.data();
        g.size = answer.size();
        l2cap.frame(g);
        EXPECT_TRUE(up.events.empty()) << up.events[0];
        const auto &a = notes.anomalies();
        ASSERT_EQ(a.count("L2CAP signalling commands longer than their frame"), 1u);
        EXPECT_EQ(a.at("L2CAP signalling commands longer than their frame").count, 1u);
    }
}

struct Payloads {
    std::vector<std::vector<uint8_t>> got;
    std::vector<TimedPacket> timed; // as the stream's timing reads them
    static void take(void *user, const MediaPacket &m) {
        auto &out = *static_cast<Payloads *>(user);
        out.got.emplace_back(m.payload, m.payload + m.size);
        out.timed.push_back(timed_packet(m));
    }
    std::vector<uint16_t> sequence() const {
        std::vector<uint16_t> out;
        for (const TimedPacket &p : timed)
            out.push_back(p.seq);
        return out;
    }
};

std::vector<uint8_t> rtp_packet(uint16_t sequence, uint8_t payload) {
    return {0x80,    0x60,   uint8_t(sequence >> 8), uint8_t(sequence), 0, 0, 0, 0, 0, 0, 0, 1,
            payload, payload};
}

// A media packet received on a link whose directions the capture records.
CaptureFrame packet_of(const std::vector<uint8_t> &bytes) {
    CaptureFrame f;
    f.received = true;
    f.data = bytes.data();
    f.size = bytes.size();
    return f;
}

TEST(A2dpMediaLayer, ReadsFromTheFirstPacketsWhetherThereIsRtp) {
    Payloads out;
    CaptureNotes notes;
    A2dpMedia media(notes, Payloads::take, &out);
    CaptureStream with, without;
    with.aptx = without.aptx = true;
    // 1000, 1001, then 1003: one packet lost on the way.
    for (uint16_t seq : {1000, 1001, 1003})
        media.packet(with, packet_of(rtp_packet(seq, uint8_t(seq))));
    media.flush(with);
    EXPECT_TRUE(with.has_rtp);
    EXPECT_EQ(out.sequence(), (std::vector<uint16_t>{1000, 1001, 1003}));
    ASSERT_EQ(out.got.size(), 3u);
    EXPECT_EQ(out.got[0], (std::vector<uint8_t>{0xe8, 0xe8})); // the header left out
    out.got.clear();
    const std::vector<uint8_t> bare = {0x4b, 0x21, 0x90, 0x0e}, other = {0x4b, 0x21, 0x90, 0x0f};
    media.packet(without, packet_of(bare));
    media.packet(without, packet_of(other));
    EXPECT_TRUE(out.got.empty()); // still deciding
    media.flush(without);
    EXPECT_FALSE(without.has_rtp);
    EXPECT_EQ(out.got, (std::vector<std::vector<uint8_t>>{bare, other}));
}

// The padding's length is its last byte, and none of it is audio.
TEST(A2dpMediaLayer, LeavesOutTheRtpPadding) {
    for (const uint8_t padding : {1, 3, 4, 7}) {
        SCOPED_TRACE(int(padding));
        Payloads out;
        CaptureNotes notes;
        A2dpMedia media(notes, Payloads::take, &out);
        CaptureStream s;
        s.aptx = true;
        std::vector<std::vector<uint8_t>> want;
        for (uint16_t seq = 500; seq < 504; ++seq) {
            std::vector<uint8_t> packet = rtp_packet(seq, uint8_t(seq));
            want.emplace_back(packet.begin() + 12, packet.end());
            if (seq % 2 == 0) { // every other packet padded
                packet[0] |= 0x20;
                for (uint8_t i = 1; i < padding; ++i)
                    packet.push_back(0);
                packet.push_back(padding);
            }
            media.packet(s, packet_of(packet));
        }
        media.flush(s);
        EXPECT_TRUE(s.has_rtp);
        EXPECT_EQ(out.got, want);
        EXPECT_EQ(out.sequence(), (std::vector<uint16_t>{500, 501, 502, 503}));
    }
}

// The same packet captured twice, as a controller's log may show a retransmission, loses nothing
// and is handed on once; one really lost after it still counts, in the stream's timing, which
// alone counts losses. Among the first packets too: RTP is still found there.
TEST(A2dpMediaLayer, CountsNoLossForAPacketCapturedTwice) {
    const struct {
        std::vector<uint16_t> sequence;
        uint64_t lost, duplicates;
    } cases[] = {
        {{1000, 1001, 1002, 1002, 1003}, 0, 1},
        {{1000, 1001, 1002, 1003, 1003, 1003, 1004}, 0, 2},
        {{65533, 65534, 65535, 65535, 0, 1}, 0, 1}, // across the wrap
        {{1000, 1001, 1002, 1002, 1004}, 1, 1},
        {{1000, 1000, 1001, 1002}, 0, 1},
        {{1000, 1010, 1011, 1012}, 9, 0}, // nine lost among the first
    };
    for (const auto &c : cases) {
        Payloads out;
        CaptureNotes notes;
        A2dpMedia media(notes, Payloads::take, &out);
        CaptureStream s;
        s.aptx = true;
        for (uint16_t seq : c.sequence)
            media.packet(s, packet_of(rtp_packet(seq, uint8_t(seq))));
        media.flush(s);
        EXPECT_TRUE(s.has_rtp);
        EXPECT_EQ(measure_stream_timing(out.timed).lost_packets, c.lost) << c.sequence.size();
        EXPECT_EQ(s.duplicates, c.duplicates);
        EXPECT_EQ(out.got.size(), c.sequence.size() - c.duplicates);
    }
}

// A header whose extension runs past its packet damages that packet alone: the stream still
// carries RTP, as the fixed part of every header shows, and the damaged packet carries nothing
// that can be used, rather than its header being decoded as audio.
TEST(A2dpMediaLayer, TakesAPacketWithADamagedHeaderForUnusable) {
    Payloads out;
    CaptureNotes notes;
    A2dpMedia media(notes, Payloads::take, &out);
    CaptureStream s;
    s.aptx = true;
    for (uint16_t seq = 20; seq < 24; ++seq) {
        std::vector<uint8_t> packet = rtp_packet(seq, uint8_t(seq));
        if (seq == 22) { // an extension, and its length of 0x0102 words past the end
            packet[0] |= 0x10;
            packet.insert(packet.begin() + 12, {0xbe, 0xde, 0x01, 0x02});
        }
        media.packet(s, packet_of(packet));
    }
    media.flush(s);
    EXPECT_TRUE(s.has_rtp);
    EXPECT_EQ(s.unusable_packets, 1u);
    EXPECT_EQ(out.sequence(), (std::vector<uint16_t>{20, 21, 23}));
}

// What the decode's timing reads of each packet as it is handed on: RTP's sequence number and
// timestamp, whether it is the first after a Start that followed a Suspend (the signalling sets
// resume_pending), and the record it came in. The first packets, held while RTP is decided, keep
// their own marks and records; a packet too short for its header passes its mark on.
TEST(A2dpMediaLayer, HandsOnEachPacketsSequenceTimestampPauseMarkAndRecord) {
    struct Seen {
        uint16_t seq;
        uint32_t timestamp;
        bool segment_start;
        uint64_t record;
        bool operator==(const Seen &o) const {
            return seq == o.seq && timestamp == o.timestamp && segment_start == o.segment_start &&
                   record == o.record;
        }
    };
    std::vector<Seen> seen;
    CaptureNotes notes;
    A2dpMedia media(
        notes,
        [](void *user, const MediaPacket &m) {
            ASSERT_TRUE(m.rtp.has_value());
            static_cast<std::vector<Seen> *>(user)->push_back(
                {m.rtp->sequence, m.rtp->timestamp, m.segment_start, m.frame.record});
        },
        &seen);
    CaptureStream stream;
    stream.aptx = true;
    auto send = [&](uint16_t seq, uint32_t ts, bool after_start) {
        std::vector<uint8_t> p = rtp_packet(seq, 0x11);
        for (int i = 0; i < 4; ++i)
            p[size_t(4 + i)] = uint8_t(ts >> (24 - 8 * i)); // the timestamp, big-endian
        if (after_start) stream.resume_pending = true;      // as an accepted Start after a Suspend
        CaptureFrame f = packet_of(p);
        f.record = 100u + seq;
        media.packet(stream, f);
    };
    send(7, 0x01020304, false);
    send(8, 0x01020400, true); // held with the first packets: the mark stays with it
    send(9, 0x010204fc, false);
    send(10, 0xfffffff0, false);
    stream.resume_pending = true;
    media.packet(stream, packet_of({0x80, 0x60, 0x00})); // too short for RTP's header
    send(11, 0x00000010, false);
    media.flush(stream);
    EXPECT_EQ(seen, (std::vector<Seen>{{7, 0x01020304, false, 107},
                                       {8, 0x01020400, true, 108},
                                       {9, 0x010204fc, false, 109},
                                       {10, 0xfffffff0, false, 110},
                                       {11, 0x00000010, true, 111}}));
    EXPECT_EQ(stream.unusable_packets, 1u);
}

// RTP's header as RFC 3550 lays it out: the payload starts past the CSRC list and the header
// extension and ends short of the padding. A header that runs past the packet is still RTP's,
// damaged; one too short for the fixed part, or of another version, is none.
TEST(RtpHeaderReader, FindsThePayloadPastEveryPartOfTheHeader) {
    using Payload = std::optional<std::pair<size_t, size_t>>; // begin, end; none where damaged
    const struct {
        const char *what;
        std::vector<uint8_t> packet;
        bool rtp;
        Payload payload;
    } cases[] = {
        {"fixed header only",
         {0x80, 0x60, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 0xaa, 0xbb},
         true,
         Payload{{12, 14}}},
        {"two CSRCs: 8 bytes more",
         {0x82, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9, 9, 9, 8, 8, 8, 8, 0xaa},
         true,
         Payload{{20, 21}}},
        {"extension of one word: profile word, then the word",
         {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0x00, 0x01, 7, 7, 7, 7, 0xaa},
         true,
         Payload{{20, 21}}},
        {"three bytes of padding, the count last",
         {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xaa, 0xbb, 0, 0, 3},
         true,
         Payload{{12, 14}}},
        {"a padding count past the packet is read as payload",
         {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xaa, 0xff},
         true,
         Payload{{12, 14}}},
        {"padding as long as the packet",
         {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xaa, 14},
         true,
         std::nullopt},
        {"padding that eats into the header",
         {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xaa, 3},
         true,
         std::nullopt},
        {"CSRC list past the end",
         {0x81, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9},
         true,
         std::nullopt},
        {"extension length past the end",
         {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0x00, 0x02, 7, 7, 7, 7},
         true,
         std::nullopt},
        {"extension without its profile word",
         {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde},
         true,
         std::nullopt},
        {"version 1", {0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xaa}, false, std::nullopt},
        {"shorter than the fixed header",
         {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         false,
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<RtpHeader> h = read_rtp_header(c.packet.data(), c.packet.size());
        EXPECT_EQ(h.has_value(), c.rtp);
        const std::optional<RtpHeader> whole =
            read_whole_rtp_header(c.packet.data(), c.packet.size());
        ASSERT_EQ(whole.has_value(), c.payload.has_value());
        if (h) {
            EXPECT_EQ(h->fits(), c.payload.has_value());
        }
        if (!whole) continue;
        EXPECT_EQ(whole->payload_begin, c.payload->first);
        EXPECT_EQ(whole->payload_end, c.payload->second);
    }
}

// The fields, big-endian, the marker bit left out of the payload type.
TEST(RtpHeaderReader, ReadsTheFieldsBigEndian) {
    const std::vector<uint8_t> packet = {
        0x80,                   // version 2, no padding, no extension, no CSRC
        0xe1,                   // marker set, payload type 97
        0xab, 0xcd,             // sequence number
        0x01, 0x02, 0x03, 0x04, // timestamp
        0xfe, 0xdc, 0xba, 0x98, // SSRC
    };
    const std::optional<RtpHeader> h = read_rtp_header(packet.data(), packet.size());
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->sequence, 0xabcd);
    EXPECT_EQ(h->timestamp, 0x01020304u);
    EXPECT_EQ(h->payload_type, 97);
    EXPECT_EQ(h->ssrc, 0xfedcba98u);
    EXPECT_EQ(h->payload_begin, h->payload_end);
}

} // namespace
