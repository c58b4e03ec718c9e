// The test support's captures are what they claim, as Wireshark's tools see them: media paced at
// the audio's rate, captures that start in the middle of a stream, records cut to a snap length
// with their original length kept, and the same records as pcap.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>

#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "shell.h"
#include "text_fields.h"

namespace {

using namespace testing_aptx;

class WrittenCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (system("command -v tshark >/dev/null 2>&1 && command -v editcap >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tshark and editcap are not installed";
    }
    // One line per frame that `filter` keeps, its `fields` separated by tabs.
    std::vector<std::string> frames(const std::vector<uint8_t> &capture, const std::string &filter,
                                    const std::string &fields) {
        write_file(dir_ / "t.cap", capture);
        const Outcome r = run_shell("tshark",
                                    "$D -r '" + (dir_ / "t.cap") + "' " +
                                        (filter.empty() ? "" : "-Y '" + filter + "' ") +
                                        "-T fields -E separator=/t " + fields,
                                    dir_);
        EXPECT_EQ(r.code, 0) << r.err;
        return split(r.out, '\n');
    }
    // What editcap makes of `btsnoop` with `options`.
    std::string editcap(const std::vector<uint8_t> &btsnoop, const std::string &options) {
        write_file(dir_ / "in.btsnoop", btsnoop);
        const std::string out = dir_ / "out";
        EXPECT_EQ(
            system(
                ("editcap " + options + " '" + (dir_ / "in.btsnoop") + "' '" + out + "'").c_str()),
            0);
        return read_file(out);
    }
    ScratchDir dir_;
};

std::string text(const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Link aptx_link() { return {0x0043, kHeadset, false, 44100, false, 660, {}, 0}; }
Link hd_link() { return {0x0043, kHeadset, true, 48000, false, 648, {}, 0}; }

TEST_F(WrittenCapture, PcapHoldsWhatEditcapMakesOfTheBtsnoop) {
    for (uint32_t datalink : {CaptureWriter::kH4, CaptureWriter::kMonitor}) {
        SCOPED_TRACE(datalink);
        Link paced = hd_link();
        paced.pacing = {48000, 8, 4, 200};
        paced.lost = every_nth(50, 1000);
        A2dpCapture captures[] = {two_links(datalink), one_stream(datalink, paced, 2, 200),
                                  one_stream(datalink, aptx_link(), 1, 1021, true, 40)};
        for (A2dpCapture &c : captures)
            EXPECT_EQ(text(c.writer().pcap()), editcap(c.writer().bytes(), "-F pcap"));
    }
}

TEST_F(WrittenCapture, CutRecordsAreWhatASnapLengthMakesOfThem) {
    for (uint32_t datalink : {CaptureWriter::kH4, CaptureWriter::kMonitor}) {
        for (size_t cut : {size_t(40), size_t(100)}) {
            SCOPED_TRACE(std::to_string(datalink) + ", cut to " + std::to_string(cut));
            const A2dpCapture whole = one_stream(datalink, aptx_link(), 1, 200);
            const A2dpCapture cut_short = one_stream(datalink, aptx_link(), 1, 200, true, cut);
            const std::string snap = "-s " + std::to_string(cut);
            EXPECT_EQ(text(cut_short.writer().bytes()),
                      editcap(whole.writer().bytes(), snap + " -F btsnoop"));
            EXPECT_EQ(text(cut_short.writer().pcap()),
                      editcap(whole.writer().bytes(), snap + " -F pcap"));
            // Every media record was cut, and says how long it was.
            size_t cut_records = 0;
            for (const std::string &f :
                 frames(cut_short.writer().bytes(), "", "-e frame.len -e frame.cap_len")) {
                const std::vector<std::string> lc = split(f, '\t');
                ASSERT_EQ(lc.size(), 2u) << f;
                EXPECT_EQ(std::stoul(lc[1]), std::min<unsigned long>(std::stoul(lc[0]), cut)) << f;
                cut_records += std::stoul(lc[0]) > cut;
            }
            EXPECT_GE(cut_records, 3 * cut_short.expected[0].packets);
        }
    }
}

struct PacingCase {
    const char *what;
    bool hd;
    Pacing pacing;
    std::set<size_t> lost;
};

// Each media packet is captured when its audio is due (on the sender's clock, drift and all),
// late by no more than the jitter; a held packet by its hold.
TEST_F(WrittenCapture, PacedMediaIsCapturedWhenItsAudioIsDue) {
    const PacingCase cases[] = {
        {"aptX, steady", false, {44100}, {}},
        {"aptX, 200 ppm slow", false, {44100, 0, 1, 200}, {}},
        {"aptX, 8 ms jitter, every 50th lost", false, {44100, 8, 2}, every_nth(50, 1000)},
        {"aptX HD with RTP, 8 ms jitter, 300 ppm fast", true, {48000, 8, 3, -300}, {7}},
        {"aptX, every 40th held 100 ms", false, {44100, 0, 1, 0, 40, 100}, {}},
    };
    for (const PacingCase &c : cases) {
        SCOPED_TRACE(c.what);
        Link link = c.hd ? hd_link() : aptx_link();
        link.pacing = c.pacing;
        link.lost = c.lost;
        const A2dpCapture capture = one_stream(CaptureWriter::kH4, link, 4);
        const std::vector<std::string> media =
            frames(capture.writer().bytes(), "bta2dp", "-e frame.time_epoch -e aptx.data");
        const uint32_t frames_per_packet = c.hd ? 432 : 660;
        const size_t sent = size_t(4 * link.rate) / frames_per_packet;
        ASSERT_EQ(media.size(),
                  sent - size_t(std::distance(c.lost.begin(), c.lost.lower_bound(sent))));
        std::vector<std::pair<size_t, double>> late; // packet, seconds after its audio was due
        const uint64_t first_us = epoch_us(split(media[0], '\t')[0]);
        size_t n = 0;
        for (const std::string &m : media) {
            while (c.lost.count(n))
                ++n;
            const std::vector<std::string> f = split(m, '\t');
            ASSERT_EQ(f.size(), 2u) << m;
            const double due =
                double(n) * frames_per_packet / link.rate * (1 + c.pacing.drift_ppm * 1e-6);
            late.push_back({n, double(epoch_us(f[0]) - first_us) / 1e6 - due});
            if (c.hd) { // RTP: the sequence counts packets from 1000, the timestamp audio frames
                char header[16];
                snprintf(header, sizeof header, "%04x%08x", unsigned(1000 + n), unsigned(n * 432));
                EXPECT_EQ(f[1].substr(4, 12), header) << n;
            }
            ++n;
        }
        double start = late[0].second, spread = 0;
        for (const auto &[packet, seconds] : late)
            start = std::min(start, seconds);
        // Held packets hold back those behind them, which then come in a bunch.
        const double most = std::max(c.pacing.jitter_ms, c.pacing.burst_ms) * 1e-3 + 2e-6;
        const double step = frames_per_packet / double(link.rate); // between dues, no drift here
        for (size_t i = 0; i < late.size(); ++i) {
            const auto &[packet, seconds] = late[i];
            EXPECT_LE(seconds - start, most) << packet;
            spread = std::max(spread, seconds - start);
            if (c.pacing.burst_every && packet > 0 && packet % c.pacing.burst_every == 0) {
                EXPECT_GE(seconds - start, c.pacing.burst_ms * 1e-3 - 2e-6) << packet;
                // The next one was due long before: it follows at once, 0.5 ms behind.
                ASSERT_LT(i + 1, late.size());
                EXPECT_NEAR(late[i + 1].second + step - seconds, 0.5e-3, 2e-6) << packet;
            }
        }
        if (c.pacing.jitter_ms > 0) {
            EXPECT_GT(spread, c.pacing.jitter_ms * 0.8e-3);
        }
    }
}

// Started late: no signalling in the file, only the media from the packet it started at, and,
// started inside a frame, its first record continues a frame that the file does not hold.
TEST_F(WrittenCapture, StartsInTheMiddleOfAStream) {
    struct Case {
        size_t from, inside;
    };
    for (const Case start : {Case{0, 0}, Case{30, 0}, Case{30, 1}, Case{30, 3}}) {
        SCOPED_TRACE(std::to_string(start.from) + ", " + std::to_string(start.inside));
        Link link = aptx_link();
        link.pacing = {44100, 2, 5};
        link.capture_from = start.from;
        link.capture_inside = start.inside;
        const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 2, 200, false);
        const std::vector<uint8_t> &bytes = c.writer().bytes();
        EXPECT_EQ(
            frames(bytes, "btavdtp || btl2cap.cmd_code || hci_h4.type != 2", "-e frame.number"),
            std::vector<std::string>{});
        const std::vector<std::string> first =
            frames(bytes, "frame.number == 1", "-e bthci_acl.pb_flag");
        EXPECT_EQ(first, std::vector<std::string>{start.inside ? "1" : "2"});
        // 660 bytes and their 4-byte L2CAP header in fragments of 200: four records a packet.
        const size_t packets = size_t(2 * 44100) / 660 - start.from;
        EXPECT_EQ(frames(bytes, "", "-e frame.number").size(), 4 * packets - start.inside);
        const std::vector<std::string> media =
            frames(bytes, "btl2cap.cid == 0x00b3", "-e frame.number");
        EXPECT_EQ(media.size(), packets - (start.inside ? 1 : 0));
        EXPECT_EQ(c.expected[0].packets, media.size());
    }
}

} // namespace
