// Each layer of the capture reader on its own: bytes in, what it hands the layer above out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/a2dp_media.h"
#include "capture/capture_notes.h"
#include "capture/hci_acl.h"
#include "capture/l2cap_channels.h"

namespace {

using namespace aptx_host;

struct Frames : L2capFrames {
    std::vector<std::vector<uint8_t>> got;
    std::vector<CaptureFrame> at;
    void frame(const CaptureFrame &f) override {
        got.emplace_back(f.data, f.data + f.size);
        at.push_back(f);
    }
};

HciRecord acl_record(const std::vector<uint8_t> &bytes, bool received = true, uint64_t number = 0) {
    HciRecord r;
    r.number = number;
    r.timestamp_us = 1000 * number;
    r.type = HciType::acl;
    r.received = received;
    r.data = bytes.data();
    r.size = bytes.size();
    return r;
}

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
    static void take(void *user, CaptureStream &, const uint8_t *p, size_t n, uint64_t) {
        static_cast<Payloads *>(user)->got.emplace_back(p, p + n);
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
    EXPECT_EQ(with.rtp_lost, 1u);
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
        EXPECT_EQ(s.rtp_lost, 0u);
    }
}

// The same packet captured twice, as a controller's log may show a retransmission, loses nothing
// and is handed on once; one really lost after it still counts. Among the first packets too: RTP
// is still found there.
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
        EXPECT_EQ(s.rtp_lost, c.lost) << c.sequence.size();
        EXPECT_EQ(s.duplicates, c.duplicates);
        EXPECT_EQ(out.got.size(), c.sequence.size() - c.duplicates);
    }
}

// What the decode's timing reads of each packet as it is handed on: RTP's sequence number and
// timestamp, and whether it is the first after a Start that followed a Suspend (the signalling
// sets resume_pending). The first packets, held while RTP is decided, keep their own marks; a
// packet too short for its header passes its mark on.
TEST(A2dpMediaLayer, HandsOnEachPacketsSequenceTimestampAndPauseMark) {
    struct Seen {
        uint16_t seq;
        uint32_t timestamp;
        bool segment_start;
        bool operator==(const Seen &o) const {
            return seq == o.seq && timestamp == o.timestamp && segment_start == o.segment_start;
        }
    };
    std::vector<Seen> seen;
    CaptureNotes notes;
    A2dpMedia media(
        notes,
        [](void *user, CaptureStream &s, const uint8_t *, size_t, uint64_t) {
            static_cast<std::vector<Seen> *>(user)->push_back(
                {s.last_seq, s.last_rtp_timestamp, s.segment_start});
        },
        &seen);
    CaptureStream stream;
    stream.aptx = true;
    auto send = [&](uint16_t seq, uint32_t ts, bool after_start) {
        std::vector<uint8_t> p = rtp_packet(seq, 0x11);
        for (int i = 0; i < 4; ++i)
            p[size_t(4 + i)] = uint8_t(ts >> (24 - 8 * i)); // the timestamp, big-endian
        if (after_start) stream.resume_pending = true;      // as an accepted Start after a Suspend
        media.packet(stream, packet_of(p));
    };
    send(7, 0x01020304, false);
    send(8, 0x01020400, true); // held with the first packets: the mark stays with it
    send(9, 0x010204fc, false);
    send(10, 0xfffffff0, false);
    stream.resume_pending = true;
    media.packet(stream, packet_of({0x80, 0x60, 0x00})); // too short for RTP's header
    send(11, 0x00000010, false);
    media.flush(stream);
    EXPECT_EQ(seen, (std::vector<Seen>{{7, 0x01020304, false},
                                       {8, 0x01020400, true},
                                       {9, 0x010204fc, false},
                                       {10, 0xfffffff0, false},
                                       {11, 0x00000010, true}}));
    EXPECT_EQ(stream.unusable_packets, 1u);
}

} // namespace
