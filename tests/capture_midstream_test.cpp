// Captures as people make them: started while the music plays (no signalling, perhaps inside an
// L2CAP frame), missing only the opening of the media channel, or with every record cut to a
// snap length. aptx-decode finds the media by what it carries and its rate by its timing, and
// says plainly when the audio is not in the file.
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
#include "cli_fixture.h"
#include "plugin_decode.h"
#include "shell.h"
#include "table_rows.h"

namespace {

using namespace testing_aptx;

// A sender's link that the capture joins at packet `from`: paced at its rate, with some jitter.
Link late_link(bool hd, int rtp, int rate, size_t from) {
    Link l{.hd = hd, .rate = rate};
    l.rtp = rtp;
    l.pacing = {rate, 2, 7};
    l.capture_from = from;
    return l;
}

class MidStream : public InScratchFolder {
  protected:
    std::string at(const std::string &name) const { return "'" + (dir_ / name) + "'"; }
    // The stream's audio as the plug-in gives it for the payloads the capture holds, less the
    // first `skipped` groups: those before the start of a parity cycle, which the decode leaves
    // out. The encoder marks every 8th group of the stream (groups 7, 15...), so a capture that
    // joins it at group G starts at place G % 8 of the cycle, (8 - G % 8) % 8 groups before the
    // next one starts.
    static std::vector<int16_t> expected_audio(const A2dpCapture &c, size_t skipped) {
        ExpectedStream e = c.expected.at(0);
        const bool hd = aptx_host::aptx_variant(e.capability) == aptx::Variant::aptx_hd;
        std::vector<uint8_t> &first = e.payloads.at(0);
        first.erase(first.begin(), first.begin() + long(skipped * group_bytes(hd)));
        return plugin_decode(e);
    }
};

// No signalling at all: the channel is found by its content and decoded at the rate its timing
// gives, to the audio the plug-in makes of the packets that are in the file.
TEST_F(MidStream, DecodesAStreamFoundByContentAtTheRateOfItsTiming) {
    struct Case {
        bool hd;
        int rtp; // 0: none, 1: a 12-byte RTP header on each packet
        int rate;
        uint32_t datalink;
        const char *wav;
        size_t skipped; // groups before the first cycle (see expected_audio)
    };
    // The capture joins at packet 20: at group 20 x 165 = 3300 = 412 x 8 + 4 of an aptX stream,
    // 4 groups before a cycle starts, and at group 20 x 108 = 2160 = 270 x 8 of an aptX HD one,
    // where one does.
    const Case cases[] = {
        {false, 0, 44100, CaptureWriter::kH4, "late-1-aptx-44100.wav", 4},
        {false, 1, 48000, CaptureWriter::kMonitor, "late-1-aptx-48000.wav", 4},
        {true, 1, 48000, CaptureWriter::kH4, "late-1-aptxhd-48000.wav", 0},
        {true, 0, 32000, CaptureWriter::kMonitor, "late-1-aptxhd-32000.wav", 0},
        {false, 0, 16000, CaptureWriter::kH4, "late-1-aptx-16000.wav", 4},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.hd ? "aptX HD" : "aptX") +
                                 (c.rtp ? " with RTP at " : " at ") + std::to_string(c.rate);
        SCOPED_TRACE(what);
        const A2dpCapture capture =
            one_stream(c.datalink, late_link(c.hd, c.rtp, c.rate, 20), 2.5, 1021, false);
        write_file(dir_ / "late.btsnoop", capture.writer().bytes());
        const Outcome r = run("$D " + at("late.btsnoop") + " -o '" + dir_.path() + "'");
        ASSERT_EQ(r.code, 0) << r.err << r.out;
        const std::string name = c.wav;
        const std::string wav = read_file(dir_ / name);
        ASSERT_GT(wav.size(), 80u) << r.out;
        EXPECT_EQ(le32_at(wav, 60), uint32_t(c.rate));
        EXPECT_EQ(samples_of(wav_audio(wav)), expected_audio(capture, c.skipped));
        std::vector<Row> rows = rows_of(r.out);
        ASSERT_FALSE(rows.empty()) << r.out;
        EXPECT_EQ(rows[0]["codec"], c.hd ? "aptX HD" : "aptX") << r.out;
        EXPECT_EQ(rows[0]["rate"], std::to_string(c.rate)) << r.out;
        EXPECT_EQ(rows[0]["rate-from"], "timing") << r.out;
        EXPECT_EQ(rows[0]["packets"], std::to_string(capture.expected[0].packets)) << r.out;
        EXPECT_NE(
            rows[0]["rest"].find("found by content (no signalling seen); -> " + (dir_ / name)),
            std::string::npos)
            << r.out;
        EXPECT_EQ(rows.size(), 1u) << r.out; // the signalling channel is no stream
        EXPECT_EQ(r.err.find("record"), std::string::npos) << r.err; // nothing called damaged
        // The decoder starts where the cycle does: nothing lost to getting in step.
        EXPECT_EQ(r.err.find("resynchronisation"), std::string::npos) << r.err;
        // Listed, the stream shows with the same rate and how it was found.
        const Outcome listed = run("$D --list " + at("late.btsnoop"));
        EXPECT_EQ(listed.code, 0) << listed.err;
        std::vector<Row> listed_rows = rows_of(listed.out);
        ASSERT_FALSE(listed_rows.empty()) << listed.out;
        EXPECT_EQ(listed_rows[0]["rate"], std::to_string(c.rate)) << listed.out;
        EXPECT_EQ(listed_rows[0]["rate-from"], "timing") << listed.out;
        EXPECT_NE(listed_rows[0]["rest"].find(
                      "found by content (no signalling seen); not decoded (--list)"),
                  std::string::npos)
            << listed.out;

        // Started at the first media packet, the capture lacks only the signalling: its audio is
        // the whole capture's, sample for sample.
        Link full = late_link(c.hd, c.rtp, c.rate, 0);
        const A2dpCapture media_only = one_stream(c.datalink, full, 2.5, 1021, false);
        full.capture_from.reset();
        write_file(dir_ / "media.btsnoop", media_only.writer().bytes());
        write_file(dir_ / "full.btsnoop", one_stream(c.datalink, full, 2.5).writer().bytes());
        ASSERT_EQ(run("$D " + at("media.btsnoop")).code, 0);
        ASSERT_EQ(run("$D " + at("full.btsnoop")).code, 0);
        const std::string suffix = name.substr(std::string("late").size());
        const std::string whole = read_file(dir_ / ("full" + suffix));
        ASSERT_GT(whole.size(), 80u);
        EXPECT_EQ(read_file(dir_ / ("media" + suffix)), whole);
    }
}

// The same audio whether the capture starts at a packet or inside one: the fragments before the
// first whole frame are skipped, and not reported as damage.
TEST_F(MidStream, SkipsWhatComesBeforeTheFirstWholeFrame) {
    for (const size_t inside : {size_t(1), size_t(3)}) {
        SCOPED_TRACE(inside);
        Link link = late_link(false, 0, 44100, 30);
        link.capture_inside = inside;
        const A2dpCapture capture = one_stream(CaptureWriter::kH4, link, 2, 200, false);
        write_file(dir_ / "inside.btsnoop", capture.writer().bytes());
        // -q: no summary line, so that any report of damage stands out.
        const Outcome r = run("$D " + at("inside.btsnoop") + " -q -o '" + dir_.path() + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Its first whole packet is packet 31, from group 31 x 165 = 5115 = 639 x 8 + 3: 5 groups
        // before a cycle starts.
        EXPECT_EQ(samples_of(wav_audio(read_file(dir_ / "inside-1-aptx-44100.wav"))),
                  expected_audio(capture, 5));
    }
}

// --stream N --rate R names the rate of a stream found by content; for a stream that has a
// configuration, and without --stream, it is a usage error, and nothing is written.
TEST_F(MidStream, TakesTheRateGivenForAStreamFoundByContentOnly) {
    const A2dpCapture late =
        one_stream(CaptureWriter::kH4, late_link(true, 1, 48000, 10), 1.5, 1021, false);
    write_file(dir_ / "late.btsnoop", late.writer().bytes());
    const Outcome given = run("$D --stream 1 --rate 32000 " + at("late.btsnoop"));
    ASSERT_EQ(given.code, 0) << given.err;
    const std::string wav = read_file(dir_ / "late-1-aptxhd-32000.wav");
    ASSERT_GT(wav.size(), 80u) << given.out;
    EXPECT_EQ(le32_at(wav, 60), 32000u);
    // Joined at packet 10 of aptX HD: group 10 x 108 = 1080 = 135 x 8, a cycle's start.
    EXPECT_EQ(samples_of(wav_audio(wav)), expected_audio(late, 0));
    std::vector<Row> rows = rows_of(given.out);
    ASSERT_FALSE(rows.empty()) << given.out;
    EXPECT_EQ(rows[0]["rate"], "32000") << given.out;
    EXPECT_EQ(rows[0]["rate-from"], "option") << given.out;
    EXPECT_NE(rows[0]["rest"].find("; -> " + (dir_ / "late-1-aptxhd-32000.wav")), std::string::npos)
        << given.out;

    Link whole = late_link(true, 1, 48000, 0);
    whole.capture_from.reset();
    write_file(dir_ / "whole.btsnoop", one_stream(CaptureWriter::kH4, whole, 1).writer().bytes());
    A2dpCapture configured(CaptureWriter::kH4); // its stream configured, and no media sent
    configured.setup(whole);
    write_file(dir_ / "quiet.btsnoop", configured.writer().bytes());
    const struct {
        const char *args;
        const char *message;
    } refused[] = {
        {"--rate 32000 late.btsnoop", "give --stream N with it"},
        {"--stream 1 --rate 32000 whole.btsnoop", "configuration names its rate"},
        {"--stream 1 --rate 32000 quiet.btsnoop", "configuration names its rate"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args);
        const std::set<std::string> before = listing(dir_.path());
        const Outcome r = run("$D " + std::string(c.args));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// The Set Configuration is in the capture, the L2CAP connection of the media channel is not:
// the one configured stream on the link takes the one channel that carries its codec, with the
// rate its configuration names.
TEST_F(MidStream, JoinsAConfiguredStreamToTheChannelThatCarriesItsCodec) {
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        Link link{.hd = hd, .rate = 48000, .scms_t = hd};
        link.media_connect_captured = false;
        const A2dpCapture capture = one_stream(CaptureWriter::kMonitor, link, 1);
        write_file(dir_ / "partial.btsnoop", capture.writer().bytes());
        const Outcome r = run("$D " + at("partial.btsnoop") + " -o '" + dir_.path() + "'");
        ASSERT_EQ(r.code, 0) << r.err << r.out;
        const std::string name = hd ? "partial-1-aptxhd-48000.wav" : "partial-1-aptx-48000.wav";
        const std::string wav = read_file(dir_ / name);
        ASSERT_GT(wav.size(), 80u) << r.out;
        // The whole stream, from its first group: nothing before a cycle.
        EXPECT_EQ(samples_of(wav_audio(wav)), expected_audio(capture, 0));
        std::vector<Row> rows = rows_of(r.out);
        ASSERT_FALSE(rows.empty()) << r.out;
        EXPECT_EQ(rows[0]["rate"], "48000") << r.out;
        EXPECT_EQ(rows[0]["rate-from"], "capability") << r.out; // signalling's
        EXPECT_NE(rows[0]["rest"].find(aptx_host::hex_bytes(capture.expected[0].capability)),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(rows[0]["rest"].find("found by content"), std::string::npos) << r.out;
        EXPECT_EQ(rows.size(), 1u) << r.out;
        EXPECT_EQ(r.err.find("no stream"), std::string::npos) << r.err;
    }
}

// The same records with their original length set to what they kept: a cut that only the ACL
// length field still shows.
std::vector<uint8_t> unmarked(std::vector<uint8_t> btsnoop) {
    for (size_t at = 16; at + 24 <= btsnoop.size();) {
        std::copy(btsnoop.begin() + long(at + 4), btsnoop.begin() + long(at + 8),
                  btsnoop.begin() + long(at));
        const size_t kept = size_t(btsnoop[at + 4]) << 24 | size_t(btsnoop[at + 5]) << 16 |
                            size_t(btsnoop[at + 6]) << 8 | btsnoop[at + 7];
        at += 24 + kept;
    }
    return btsnoop;
}

// Every record cut to 40 bytes: the signalling fits, the media does not. One line says why there
// is no audio and what to do; the run fails, the listing does not.
TEST_F(MidStream, SaysThatMediaCutWhenCapturedIsNotInTheFile) {
    const Link link{};
    const A2dpCapture cut = one_stream(CaptureWriter::kH4, link, 1, 200, true, 40);
    const A2dpCapture cut_monitor = one_stream(CaptureWriter::kMonitor, link, 1, 200, true, 40);
    const size_t packets = one_stream(CaptureWriter::kH4, link, 1).expected[0].packets;
    const struct {
        const char *what;
        const char *file;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"btsnoop", "cut.btsnoop", cut.writer().bytes()},
        {"pcap", "cut.pcap", cut.writer().pcap()},
        {"btsnoop, the cut not marked", "cut.log", unmarked(cut.writer().bytes())},
        {"btmon's btsnoop", "cut.snoop", cut_monitor.writer().bytes()},
        {"pcap of the Linux monitor", "cut.pcapng", cut_monitor.writer().pcap()},
    };
    const std::string line = "stream 1: its " + std::to_string(packets) +
                             " media packets were cut short when captured (a filtered or "
                             "snap-length capture); the audio is not in this file: capture with "
                             "whole packets\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir_ / c.file, c.bytes);
        const Outcome r = run("$D " + at(c.file) + " -o '" + dir_.path() + "'");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        std::vector<Row> rows = rows_of(r.out);
        ASSERT_FALSE(rows.empty()) << r.out;
        EXPECT_NE(rows[0]["rest"].find("media cut short when captured"), std::string::npos)
            << r.out;
        EXPECT_EQ(listing(dir_.path()).count("cut-1-aptx-44100.wav"), 0u);
        const Outcome listed = run("$D --list " + at(c.file));
        EXPECT_EQ(listed.code, 0) << listed.err;
        EXPECT_NE(listed.err.find(line), std::string::npos) << listed.err;
    }
}

// A few records shorter than their ACL length, with nothing to say they were cut: damage, and
// named as such; the rest of the stream decodes.
TEST_F(MidStream, CallsAFewShortRecordsDamageNotACutCapture) {
    const Link link{};
    const A2dpCapture whole = one_stream(CaptureWriter::kH4, link, 1);
    const std::vector<uint8_t> &in = whole.writer().bytes();
    // Records 24 bytes of header (original and kept length first), then the H4 packet: media
    // packets are the records of 1 + 4 + 4 + 660 bytes. Three of them keep 40.
    std::vector<uint8_t> out(in.begin(), in.begin() + 16);
    size_t media = 0, shortened = 0;
    for (size_t at = 16; at + 24 <= in.size();) {
        const size_t kept = size_t(in[at + 4]) << 24 | size_t(in[at + 5]) << 16 |
                            size_t(in[at + 6]) << 8 | in[at + 7];
        const bool damage = kept == 669 && ++media % 20 == 0;
        const size_t now = damage ? 40 : kept;
        std::vector<uint8_t> record(in.begin() + long(at), in.begin() + long(at + 24 + now));
        for (size_t field : {size_t(0), size_t(4)}) {
            record[field] = 0;
            record[field + 1] = 0;
            record[field + 2] = uint8_t(now >> 8);
            record[field + 3] = uint8_t(now);
        }
        append(out, record);
        shortened += damage;
        at += 24 + kept;
    }
    ASSERT_EQ(shortened, 3u);
    write_file(dir_ / "damaged.btsnoop", out);
    const Outcome r = run("$D " + at("damaged.btsnoop"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("stream 1: 3 media packets hold less than their ACL length says "
                         "(damaged records); that audio is lost\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("snap-length"), std::string::npos) << r.err;
    std::vector<Row> rows = rows_of(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;
    EXPECT_NE(rows[0]["rest"].find("-> "), std::string::npos) << r.out;
}
} // namespace
