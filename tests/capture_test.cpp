// aptx-decode on btsnoop captures: real ones from phones and headsets, and synthetic ones with
// aptX and aptX HD streams written by our own capture writer.
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "capability.h"
#include "capture/btsnoop.h"
#include "capture/capture_analyzer.h"
#include "capture_writer.h"
#include "cli_fixture.h"
#include "options.h"
#include "plugin_decode.h"
#include "shell.h"
#include "sink_capture.h"
#include "table_rows.h"
#include "text_fields.h"

namespace {

using namespace testing_aptx;

// The parameter is the btsnoop datalink that two_links() writes the capture with, so each TEST_P
// of this suite runs once for each value that INSTANTIATE_TEST_SUITE_P lists.
class Capture : public InScratchFolder, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Capture, DecodesEachAptxStreamLikeTheDirectDecode) {
    // The scenario carries both the bytes to decode and, in `expected`, what went into each
    // stream; the output is held against the latter.
    A2dpCapture c = two_links(GetParam());
    write_file(dir_ / "call.btsnoop", c.writer().bytes());
    const Outcome r = run("$D '" + (dir_ / "call.btsnoop") + "' -o '" + dir_.path() + "'");
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    ASSERT_EQ(c.expected.size(), 3u);
    // One index serves names, rates, expected streams and table rows, so their orders must agree.
    // The number in a file name is the index plus one.
    const char *names[] = {"call-1-aptx-44100.wav", "call-2-aptxhd-48000.wav",
                           "call-3-aptxhd-44100.wav"};
    const int rates[] = {44100, 48000, 44100};
    std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string wav = read_file(dir_ / names[i]);
        // The size comes first because the checks below read four bytes at offset 60 and then the
        // audio; an absent or nearly empty file ends the test here.
        ASSERT_GT(wav.size(), 80u) << r.out;
        EXPECT_EQ(le32_at(wav, 60), uint32_t(rates[i]));
        // The aptX HD streams carry RTP, whose sequence shows where their packet is missing: its
        // audio is silence there. The aptX one's packets, 3 ms apart and far ahead of their
        // audio, show no loss in time.
        EXPECT_EQ(samples_of(wav_audio(wav)), plugin_decode(c.expected[size_t(i)], i > 0));
        Row &row = rows[size_t(i)];
        EXPECT_EQ(row["packets"], std::to_string(c.expected[size_t(i)].packets)) << r.out;
        // The row's tail must show the configured capability as hex, and the name of the file that
        // was written.
        EXPECT_NE(row["rest"].find(aptx_host::hex_bytes(c.expected[size_t(i)].capability)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(row["rest"].find(names[i]), std::string::npos) << r.out;
    }
    // Devices, direction, and the packet lost on the RTP stream.
    EXPECT_EQ(rows[0]["direction"], "sent") << r.out;
    EXPECT_EQ(rows[0]["devices"], "00:11:22:33:44:55 > 01:02:03:04:05:06") << r.out;
    EXPECT_EQ(rows[1]["devices"], "00:11:22:33:44:55 > 07:08:09:0A:0B:0C") << r.out;
    // Makes sure the scenario really dropped a packet on its second stream; otherwise the "1"
    // asked of the table below would be the wrong thing to ask for.
    EXPECT_EQ(c.expected[1].rtp_lost, 1u);
    EXPECT_EQ(rows[1]["lost-pkts"], "1") << r.out;
}

TEST_P(Capture, ListsWithoutDecodingAndDecodesOneStreamOnRequest) {
    A2dpCapture c = two_links(GetParam());
    write_file(dir_ / "call.btsnoop", c.writer().bytes());
    // Only the table is wanted here. That no file came of it is checked further down, before the
    // decoding run puts one into the same folder.
    const Outcome listed = run("$D --list '" + (dir_ / "call.btsnoop") + "'");
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::vector<Row> rows = rows_of(listed.out);
    ASSERT_EQ(rows.size(), c.expected.size()) << listed.out;
    EXPECT_EQ(rows[2]["codec"], "aptX HD") << listed.out;
    // Each aptX stream's rate is the one its configuration names, undecoded as it is: the high
    // nibble of capability byte 10 (0x20 44.1 kHz, 0x10 48 kHz).
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const std::vector<uint8_t> &cap = c.expected[i].capability;
        // Byte 10 is read next, so the capability must hold at least 11 bytes.
        ASSERT_GE(cap.size(), 11u);
        const char *rate = (cap[10] & 0x20) ? "44100" : (cap[10] & 0x10) ? "48000" : "?";
        EXPECT_EQ(rows[i]["rate"], rate) << listed.out;
    }
    EXPECT_FALSE(exists(dir_ / "call-1-aptx-44100.wav"));
    // Picking a stream does not renumber it: the second stream alone still comes out as call-2,
    // with neither neighbour beside it. Without -o the file is looked for in the scratch folder.
    const Outcome one = run("$D --stream 2 '" + (dir_ / "call.btsnoop") + "'");
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_TRUE(exists(dir_ / "call-2-aptxhd-48000.wav"));
    EXPECT_FALSE(exists(dir_ / "call-1-aptx-44100.wav"));
    EXPECT_FALSE(exists(dir_ / "call-3-aptxhd-44100.wav"));
}

// The lambda gives each parameter its test name suffix. GoogleTest requires these to be unique,
// and every value but kH4 maps to "Monitor", so a third datalink needs a branch of its own.
INSTANTIATE_TEST_SUITE_P(Datalinks, Capture,
                         ::testing::Values(CaptureWriter::kH4, CaptureWriter::kMonitor),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return info.param == CaptureWriter::kH4 ? std::string("HciUart")
                                                                     : std::string("Monitor");
                         });

// The real captures: a headset offers aptX, the phone configures SBC.
struct RealCapture {
    // A file name within APTX_SHARED_CAPTURES, and the exact number of media packets in its one
    // SBC stream.
    const char *file;
    uint64_t packets;
};

// Each capture is read twice, first through the reader and analyzer classes and then by the
// command, and both must give the same codec and packet count.
TEST(RealCaptures, FindTheSbcStreamAndTheOfferedAptx) {
    const RealCapture captures[] = {{"motog2013-lghbs730.btsnoop", 1585},
                                    {"mt4gs-lghbs750.btsnoop", 4972}};
    for (const RealCapture &rc : captures) {
        const std::string path = std::string(APTX_SHARED_CAPTURES) + "/" + rc.file;
        const std::string bytes = read_file(path);
        // An empty read is taken as an absent file. GTEST_SKIP returns from the whole test, so one
        // absent capture leaves those after it unchecked too.
        if (bytes.empty())
            GTEST_SKIP() << path << " is not here (only the project's own machines have it)";
        SCOPED_TRACE(rc.file);
        aptx_host::BtsnoopReader reader;
        aptx_host::CaptureError error;
        ASSERT_TRUE(
            reader.open(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), error))
            << error.message;
        aptx_host::CaptureAnalyzer analyzer(nullptr, nullptr, nullptr);
        aptx_host::HciRecord record;
        while (reader.next(record, error))
            analyzer.feed(record);
        // The loop ends when next() returns false, which alone does not tell the end of the file
        // from damage; hence the look at `error` afterwards, both at its flag and at its text.
        EXPECT_FALSE(error.failed) << error.message;
        EXPECT_TRUE(error.message.empty()) << error.message;
        EXPECT_TRUE(analyzer.saw_avdtp_signalling());
        ASSERT_EQ(analyzer.streams().size(), 1u);
        EXPECT_EQ(aptx_host::codec_name(analyzer.streams()[0].capability), "SBC");
        EXPECT_EQ(analyzer.streams()[0].packets, rc.packets);
        // Any one matching offer will do, but it must come from the received side and match byte
        // for byte. Its last byte, 0xf2, has both the 0x20 and the 0x10 rate bits set: an offer
        // may name several rates where a configuration picks one.
        bool aptx_offered = false;
        for (const auto &o : analyzer.offered()) {
            aptx_offered |= o.offered_by_received &&
                            o.capability == std::vector<uint8_t>{0x07, 0x09, 0x00, 0xff, 0x4f, 0x00,
                                                                 0x00, 0x00, 0x01, 0x00, 0xf2};
        }
        EXPECT_TRUE(aptx_offered);

        const ScratchDir dir;
        const Outcome r = run_in(dir, "$D --list '" + path + "'");
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<Row> rows = rows_of(r.out);
        ASSERT_FALSE(rows.empty()) << r.out;
        EXPECT_EQ(rows[0]["codec"], "SBC") << r.out;
        EXPECT_EQ(rows[0]["packets"], std::to_string(rc.packets)) << r.out;
        // The SBC stream is listed with the reason it is not decoded, and the aptX offer is
        // printed although no stream uses it.
        EXPECT_NE(rows[0]["rest"].find("not aptX"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("aptX: 07 09 00 ff 4f 00 00 00 01 00 f2"), std::string::npos) << r.out;
    }
}

// Damaged captures: one clear line each, no crash.
class BadCapture : public InScratchFolder {
  protected:
    // `mode` goes into the shell command as it stands, ahead of the quoted path, so it can be a
    // flag alone or an option with its own quoted argument, such as -o and a folder.
    Outcome run_on(const std::vector<uint8_t> &bytes, const std::string &name = "bad.btsnoop",
                   const std::string &mode = "--list") {
        write_file(dir_ / name, bytes);
        return run("$D " + mode + " '" + (dir_ / name) + "'");
    }
    // Builds a 16-byte file header with no records: seven characters of magic and a zero, then
    // version 1 and the datalink, each as 32 bits with the high byte first. Datalink 1002 becomes
    // 00 00 03 ea. `magic` must have at least seven characters.
    static std::vector<uint8_t> header(uint32_t datalink, const char *magic = "btsnoop") {
        std::vector<uint8_t> h(magic, magic + 7);
        h.push_back(0);
        for (uint32_t v : {1u, datalink}) {
            for (int s = 24; s >= 0; s -= 8)
                h.push_back(uint8_t(v >> s));
        }
        return h;
    }
};

TEST_F(BadCapture, ReportsEachDamageClearly) {
    const std::vector<uint8_t> good = two_links(CaptureWriter::kH4).writer().bytes();
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int list_code, decode_code; // --list succeeds on whatever reads as a capture
        const char *message;
    };
    // Three cuts at different depths. 12 bytes stop four short of the file header's 16.
    std::vector<uint8_t> cut_header(good.begin(), good.begin() + 12);
    // Seven bytes off the end leave the last record claiming more than the file holds, while the
    // records before it still read; so both modes succeed and only warn.
    std::vector<uint8_t> cut_record(good.begin(), good.begin() + long(good.size() - 7));
    // The file header is whole, but only 10 of the first record header's 24 bytes follow. No
    // record can be read, so listing succeeds with nothing to show and decoding fails.
    std::vector<uint8_t> cut_in_record_header(good.begin(), good.begin() + 16 + 10);
    const Case cases[] = {
        {"truncated file header", cut_header, 2, 2, "truncated btsnoop header"},
        {"wrong magic", header(1002, "btsnoox"), 2, 2, "wrong magic"},
        {"unknown datalink", header(1001), 2, 2, "unknown btsnoop datalink 1001"},
        {"record past the end", cut_record, 0, 0, "claims"},
        {"record header cut", cut_in_record_header, 0, 2, "truncated: record 1 at offset 16"},
        {"empty capture", header(2001), 0, 2, "no AVDTP signalling"},
    };
    for (const Case &c : cases) {
        for (const bool list : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (list ? ", --list" : ", decoding"));
            const Outcome r =
                run_on(c.bytes, "bad.btsnoop", list ? "--list" : "-o '" + dir_.path() + "'");
            EXPECT_EQ(r.code, list ? c.list_code : c.decode_code) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // Found at position 0, not merely somewhere: nothing may be printed ahead of the
            // program's own message.
            EXPECT_EQ(r.err.find("aptx-decode: "), 0u) << r.err;
        }
    }
}

// Android's btsnoop_hci.log, and the other names captures go by, damaged where the magic stands:
// the content keeps no parity cycle, so the name makes it a capture, with a capture's error.
TEST_F(BadCapture, GivesADamagedCaptureByItsNameTheCapturesError) {
    std::vector<uint8_t> damaged = two_links(CaptureWriter::kH4).writer().bytes();
    damaged[6] = 'x'; // "btsnoox"
    for (const char *name : {"btsnoop_hci.log", "call.btsnoop", "call.cap", "call.snoop"}) {
        SCOPED_TRACE(name);
        write_file(dir_ / name, damaged);
        const Outcome r = run("$D '" + (dir_ / name) + "'");
        EXPECT_EQ(r.code, 2) << r.err;
        // Compares all of stderr, so a second line or a different diagnosis for any of these names
        // fails the test.
        EXPECT_EQ(r.err,
                  "aptx-decode: " + (dir_ / name) + ": not a btsnoop capture (wrong magic)\n");
    }
}

TEST_F(BadCapture, CountsUnusableFragmentsAndGoesOn) {
    A2dpCapture c = two_links(CaptureWriter::kMonitor);
    // A reference, so the two records below join the same capture as the three streams, which must
    // all still be in the table afterwards.
    CaptureWriter &w = c.writer();
    // A continuation with no start, and an L2CAP frame longer than its length field says.
    w.raw_acl(false, {0x41, 0x10, 0x03, 0x00, 0xaa, 0xbb, 0xcc});
    // The first word, 0x2041, is handle 0x041 with the flag of a first fragment. The ACL length of
    // 8 covers a 4-byte L2CAP header and 4 bytes of payload, but the L2CAP length field says 2.
    w.raw_acl(false, {0x41, 0x20, 0x08, 0x00, 0x02, 0x00, 0x70, 0x00, 0x01, 0x02, 0x03, 0x04});
    const Outcome r = run_on(w.bytes());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("1 ACL continuation fragment with no start (first: record"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 L2CAP frame longer than its length field"), std::string::npos) << r.err;
    std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[2]["codec"], "aptX HD") << r.out;
}

TEST_F(BadCapture, SaysWhenTheSignallingNeverConfiguresAStream) {
    CaptureWriter w(CaptureWriter::kH4);
    w.connection_complete(0x0041, kHeadset);
    // Opens the signalling channel: 0x0019 is the PSM of AVDTP, 0x0040 the phone's channel and
    // 0x0060 the headset's. Each message below is addressed to its receiver's channel, and label 1
    // ties the reply to the command.
    w.l2cap_connect(0x0041, false, 0x0019, 0x0040, 0x0060);
    w.avdtp(0x0041, false, 0x0060, 1, kCommand, kDiscover, {});
    // The reply lists one endpoint, number 1 (0x04 >> 2), an audio sink. The exchange stops there,
    // so signalling is present but no Set Configuration ever follows.
    w.avdtp(0x0041, true, 0x0040, 1, kAccept, kDiscover, {0x04, 0x08});
    const Outcome listed = run_on(w.bytes());
    EXPECT_EQ(listed.code, 0) << listed.err; // the capture reads, and holds no stream
    EXPECT_NE(listed.err.find("never configures a stream"), std::string::npos) << listed.err;
    const Outcome r = run_on(w.bytes(), "bad.btsnoop", "-o '" + dir_.path() + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("never configures a stream"), std::string::npos) << r.err;
}

// Our writer's files as another dissector sees them.
TEST(CaptureWriterFiles, TsharkSeesTheConfigurationAndEveryMediaPacket) {
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    ScratchDir dir;
    for (uint32_t datalink : {CaptureWriter::kH4, CaptureWriter::kMonitor}) {
        SCOPED_TRACE(datalink);
        A2dpCapture c = two_links(datalink);
        write_file(dir / "t.btsnoop", c.writer().bytes());
        // Set Configuration and Reconfigure commands, as the dissector names their codecs.
        const Outcome conf =
            run_shell("tshark",
                      "$D -r '" + (dir / "t.btsnoop") +
                          "' -V -Y '(btavdtp.signal_id == 0x03 || btavdtp.signal_id == 0x05)"
                          " && btavdtp.message_type == 0x00'",
                      dir);
        ASSERT_EQ(conf.code, 0) << conf.err;
        for (const char *codec :
             {"(aptX - 44100, Stereo)", "(aptX HD - 48000, Stereo)", "(aptX HD - 44100, Stereo)"}) {
            EXPECT_NE(conf.out.find(std::string("Media Codec - Audio non-A2DP ") + codec),
                      std::string::npos)
                << codec << "\n"
                << conf.out.substr(0, 4000);
        }
        // Prints one frame number for each media packet, so counting the lines counts the packets.
        const Outcome media = run_shell(
            "tshark", "$D -r '" + (dir / "t.btsnoop") + "' -Y 'bta2dp' -T fields -e frame.number",
            dir);
        ASSERT_EQ(media.code, 0) << media.err;
        size_t packets = 0;
        for (const ExpectedStream &e : c.expected)
            packets += e.packets;
        EXPECT_EQ(lines_of(media.out).size(), packets);
    }
}

} // namespace
