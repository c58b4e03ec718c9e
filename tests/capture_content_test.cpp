// What the capture reader takes for media when no signalling opened its channel, and what it
// hands up of a frame whose records were cut when captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "capability.h"
#include "capture/a2dp_codecs.h"
#include "capture/capture_notes.h"
#include "capture/codec_names.h"
#include "capture/content_media.h"
#include "capture/hci_acl.h"
#include "capture_frames.h"
#include "parity_cycle.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

// What tells a media channel: the parity cycle over the packets' payloads end to end, with or
// without an RTP header and SCMS-T's byte in front of each; nothing else keeps it.
TEST(ContentVerdict, TellsAptxAndAptxHdWithAndWithoutRtpFromWhatElseAChannelCarries) {
    auto packets = [](bool hd, bool rtp, bool scms_t = false, bool csrc = false) {
        const std::vector<uint8_t> groups =
            encode(make_signal(aptx_host::Signal::music, 8000, 44100, 3), hd);
        const size_t n = hd ? 648 : 660;
        std::vector<std::vector<uint8_t>> out;
        for (size_t at = 0; at + n <= groups.size(); at += n) {
            std::vector<uint8_t> p;
            if (rtp) p = {0x80, 0x60, 0x00, uint8_t(at / n), 0, 0, 0, 0, 1, 2, 3, 4};
            if (csrc) { // a CSRC count of 1, then the contributing source
                p[0] |= 0x01;
                p.insert(p.end(), {5, 6, 7, 8});
            }
            if (scms_t) p.push_back(0x00);       // content protection header
            for (size_t k = at; k < at + n; ++k) // byte by byte, as append() explains
                p.push_back(groups[k]);
            out.push_back(p);
        }
        return out;
    };
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> noise(8, std::vector<uint8_t>(600));
    for (auto &p : noise)
        std::generate(p.begin(), p.end(), [&] { return uint8_t(random()); });
    const std::vector<std::vector<uint8_t>> silence(8, std::vector<uint8_t>(600, 0));
    // AVDTP signalling as a channel carries it: a few short messages.
    const std::vector<std::vector<uint8_t>> signalling(40, {0x10, 0x07, 0x04, 0x00});
    const struct {
        const char *what;
        std::vector<std::vector<uint8_t>> packets;
        std::optional<aptx_host::ContentVerdict> verdict;
    } cases[] = {
        {"aptX", packets(false, false), aptx_host::ContentVerdict{false, false, false}},
        // One packet shows no boundary for a header to break: none is taken where none shows.
        {"one aptX packet", {packets(false, false).at(0)}, aptx_host::ContentVerdict{}},
        {"aptX with RTP", packets(false, true), aptx_host::ContentVerdict{false, true, false}},
        {"aptX with SCMS-T", packets(false, false, true),
         aptx_host::ContentVerdict{false, false, true}},
        {"aptX HD", packets(true, false), aptx_host::ContentVerdict{true, false, false}},
        {"aptX HD with RTP", packets(true, true), aptx_host::ContentVerdict{true, true, false}},
        {"aptX HD with RTP and SCMS-T", packets(true, true, true),
         aptx_host::ContentVerdict{true, true, true}},
        // The header is as long as it says: its CSRC list is not audio.
        {"aptX with RTP and a CSRC", packets(false, true, false, true),
         aptx_host::ContentVerdict{false, true, false}},
        {"random bytes", noise, std::nullopt},
        {"silence", silence, std::nullopt},
        {"signalling", signalling, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<aptx_host::ContentVerdict> got = aptx_host::judge_content(c.packets);
        ASSERT_EQ(got.has_value(), c.verdict.has_value());
        if (!got) continue;
        EXPECT_EQ(got->hd, c.verdict->hd);
        EXPECT_EQ(got->rtp, c.verdict->rtp);
        EXPECT_EQ(got->scms_t, c.verdict->scms_t);
    }
}

} // namespace

namespace {

using namespace aptx_host;

// Whether the record says it was cut or only its ACL length shows it, what there is of the frame
// goes up once, marked, and its other fragments are no damage; nor is the rest of a frame that
// the capture started inside.
TEST(HciAclCut, HandsUpWhatACutFrameKeptOnceAndCallsNoneOfItDamage) {
    const std::vector<uint8_t> start = {
        0x41, 0x20, 0x0c, 0x00, // handle 0x041, first fragment, 12 bytes
        0x10, 0x00, 0x50, 0x00, // L2CAP: 16 bytes to CID 0x0050
        0xaa, 0xbb,             // the 2 of them the record kept
    };
    const std::vector<uint8_t> rest = {0x41, 0x10, 0x08, 0x00, 0xcc, 0xdd}; // continuing, cut too
    const std::vector<uint8_t> kept_part = {0x10, 0x00, 0x50, 0x00, 0xaa, 0xbb};
    const struct {
        const char *what;
        size_t original; // the record's original length; 0 where it does not say
    } cases[] = {{"marked", start.size() + 6}, {"unmarked", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CaptureNotes notes;
        LinkAddresses addresses;
        Frames frames;
        HciAcl hci(notes, addresses, frames);
        hci.feed(acl_record(rest, false, 1, c.original)); // the capture starts inside a frame
        hci.feed(acl_record(start, false, 2, c.original));
        hci.feed(acl_record(rest, false, 3, c.original));
        ASSERT_EQ(frames.got.size(), 1u);
        EXPECT_EQ(frames.got[0], kept_part);
        EXPECT_TRUE(frames.at[0].cut);
        EXPECT_TRUE(notes.anomalies().empty()) << notes.anomalies().begin()->first;
    }
    // A record longer than its ACL length is damage still, and a whole frame is not cut.
    CaptureNotes notes;
    LinkAddresses addresses;
    Frames frames;
    HciAcl hci(notes, addresses, frames);
    hci.feed(acl_record({0x41, 0x20, 0x05, 0x00, 0x01, 0x00, 0x50, 0x00, 0xee, 0xff}, false, 1));
    ASSERT_EQ(frames.got.size(), 1u);
    EXPECT_FALSE(frames.at[0].cut);
    EXPECT_EQ(notes.anomalies().count("ACL packets whose length field disagrees with the record"),
              1u);
}

} // namespace
