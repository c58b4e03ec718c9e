// aptx-decode's capture mode as people use it: what it refuses, and what it says when a capture
// holds nothing to decode or an output cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "payloads.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

// SBC at 44.1 kHz, as a phone configures it.
const std::vector<uint8_t> kSbc = {
    0x07, 0x06, 0x00, 0x00, // media codec category, length, audio, SBC
    0x21,                   // 44.1 kHz, joint stereo
    0x15, 0x02, 0x35,       // blocks, subbands, allocation; bitpool 2 to 53
};

// A phone that streams SBC to one headset and, with `aptx`, aptX to another.
std::vector<uint8_t> sbc_capture(bool aptx) {
    // The SBC link is set up before the aptX one, and the tests below count on that order: in the
    // mixed capture SBC is stream 1 and aptX is stream 2.
    A2dpCapture c(CaptureWriter::kH4);
    Link sbc{.handle = 0x0041, .payload_bytes = 100};
    sbc.codec = kSbc;
    const Link apt{.handle = 0x0042, .remote = kSpeaker, .payload_bytes = 400};
    c.setup(sbc);
    if (aptx) c.setup(apt);
    // The loop below cuts ten payloads of 400 bytes from this, the last being bytes 3600 to 3999,
    // so the encoding must hold at least 4000 bytes or the iterators run past its end.
    const std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::chord, 8000, 44100), false);
    for (size_t i = 0; i < 10; ++i) {
        // The SBC payload is filler, 100 bytes all equal to i. It carries no rate, so the 44100
        // that the listing shows has to come from the configuration in kSbc.
        c.media(sbc, i, std::vector<uint8_t>(100, uint8_t(i)));
        if (aptx)
            c.media(apt, i,
                    std::vector<uint8_t>(groups.begin() + long(i * 400),
                                         groups.begin() + long((i + 1) * 400)));
    }
    return c.writer().bytes();
}

using CaptureCli = InScratchFolder;

TEST_F(CaptureCli, SaysWhatIsWrongWithTheRequestOnOneLine) {
    write_file(dir_ / "call.btsnoop", two_links(CaptureWriter::kH4).writer().bytes());
    write_file(dir_ / "sbc.btsnoop", sbc_capture(false));
    write_file(dir_ / "mixed.btsnoop", sbc_capture(true));
    // An ordinary file of one byte, there to be named by -o where a folder is needed.
    write_file(dir_ / "afile", std::vector<uint8_t>{1});
    // The exit codes fall into three groups: 1 for options that do not fit a capture, 2 for a
    // capture that lacks what was asked for, 3 for an output folder that cannot be used.
    const struct {
        const char *args;
        int code;
        const char *message;
    } cases[] = {
        {"--hd call.btsnoop", 1, "--hd does not apply to a capture"},
        {"--rate 48000 call.btsnoop", 1, "--rate does not apply to a capture"},
        {"--payload 600 call.btsnoop", 1, "--payload does not apply to a capture"},
        {"--config '07 09 00 ff 4f 00 00 00 01 00 f2' call.btsnoop", 1,
         "--config does not apply to a capture"},
        {"call.btsnoop -o -", 1, "-o names their folder"},
        {"call.btsnoop -o nowhere", 3, "nowhere: no such folder; for a capture, -o names"},
        {"call.btsnoop -o afile", 3, "afile: not a folder; for a capture, -o names"},
        {"--stream 9 call.btsnoop", 2, "there is no stream 9 (the capture has 3 streams)"},
        {"--stream 1 mixed.btsnoop", 2, "stream 1 is SBC, not aptX"},
        {"sbc.btsnoop", 2, "no aptX stream in sbc.btsnoop (1 SBC stream)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run("$D " + std::string(c.args));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one newline: the message ends its line, and no usage text or second error
        // follows it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Checked once after all the cases: the folder holds just the four inputs, so no refused
    // request left an output behind.
    EXPECT_EQ(listing(dir_.path()),
              (std::set<std::string>{"call.btsnoop", "sbc.btsnoop", "mixed.btsnoop", "afile"}));
}

TEST_F(CaptureCli, FailsAStreamWithTooLittleAudioAsARawFileFails) {
    // A clean start that passes for aptX, then noise that decodes to little: most is lost.
    std::vector<uint8_t> damaged =
        encode(make_signal(aptx_host::Signal::chord, 60000, 44100), false);
    // The fixed seed gives the same noise on every run, so the share that decodes does not vary
    // between runs.
    std::mt19937 rng(5);
    for (size_t i = 0; i < 300000; ++i)
        damaged.push_back(uint8_t(rng()));
    // `message` is what follows the input's name, which is "in.aptx: " for the raw file and
    // "in.btsnoop: stream 1: " for the capture. For the noise it is only the start, as the
    // percentage after "only " is left open.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *message;
        bool kept; // the output holds what did decode
    } cases[] = {
        {"too short", std::vector<uint8_t>(40, 0x5a), "too short to decode (40 bytes", false},
        {"mostly noise", damaged, "only ", true},
    };
    // Each case goes in twice, as a raw file and as a capture cut into 400-byte payloads. The raw
    // run needs --payload 400 to be split at the same places, or the two outputs could not be
    // compared byte for byte.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir_ / "in.aptx", c.bytes);
        write_file(dir_ / "in.btsnoop",
                   capture_of(false, cut(c.bytes, 400), false).writer().bytes());
        const Outcome raw = run("$D -q --payload 400 in.aptx -o raw.wav");
        const Outcome capture = run("$D -q in.btsnoop");
        EXPECT_EQ(raw.code, 2) << raw.err;
        EXPECT_EQ(capture.code, 2) << capture.err;
        EXPECT_NE(raw.err.find("in.aptx: " + std::string(c.message)), std::string::npos) << raw.err;
        EXPECT_NE(capture.err.find("in.btsnoop: stream 1: " + std::string(c.message)),
                  std::string::npos)
            << capture.err;
        if (c.kept) {
            EXPECT_NE(raw.err.find("% of the audio in it decoded as aptX; raw.wav holds what did"),
                      std::string::npos);
            EXPECT_NE(capture.err.find("% of the audio in it decoded as aptX; "
                                       "in-1-aptx-44100.wav holds what did"),
                      std::string::npos);
        }
        // A failing exit code does not by itself mean that there is no file: the noise case exits
        // with 2 and still keeps what decoded, while the short one must leave nothing.
        EXPECT_EQ(exists(dir_ / "raw.wav"), c.kept);
        // Both hold the same audio: the same payloads went to the plug-in.
        if (c.kept)
            EXPECT_EQ(read_file(dir_ / "in-1-aptx-44100.wav"), read_file(dir_ / "raw.wav"));
        else
            EXPECT_FALSE(exists(dir_ / "in-1-aptx-44100.wav"));
        // Both outputs go before the next case, whose checks for a file that should not exist
        // would otherwise find the old one.
        remove((dir_ / "raw.wav").c_str());
        remove((dir_ / "in-1-aptx-44100.wav").c_str());
    }
}

TEST_F(CaptureCli, PrintsNothingButErrorsWhenQuiet) {
    write_file(dir_ / "call.btsnoop", two_links(CaptureWriter::kH4).writer().bytes());
    const Outcome quiet = run("$D -q call.btsnoop");
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    // Standard output must be empty, whereas standard error may hold warnings. The loop below goes
    // from line start to line start and compares 22 characters, the length of the prefix with its
    // last space.
    EXPECT_EQ(quiet.out, "");
    // Warnings of lost samples still show, and nothing else does.
    for (size_t at = 0; at < quiet.err.size(); at = quiet.err.find('\n', at) + 1)
        EXPECT_EQ(quiet.err.compare(at, 22, "aptx-decode: warning: "), 0) << quiet.err;
    EXPECT_TRUE(exists(dir_ / "call-1-aptx-44100.wav"));
    // Asked for, the table still shows.
    const Outcome listed = run("$D -q --list call.btsnoop");
    EXPECT_NE(listed.out.find("aptX HD"), std::string::npos) << listed.out;
}

TEST_F(CaptureCli, ListsOtherCodecsWithTheirRateAndDecodesTheAptxBesideThem) {
    write_file(dir_ / "mixed.btsnoop", sbc_capture(true));
    const Outcome listed = run("$D --list mixed.btsnoop");
    ASSERT_EQ(listed.code, 0) << listed.err;
    // The spaces are part of the match, so a change to the table's column widths breaks this line.
    EXPECT_NE(listed.out.find("SBC       44100"), std::string::npos) << listed.out;
    // With no --stream, the SBC stream is passed over and the run succeeds. Asking for it by
    // number, or having no aptX beside it, exits with 2 in the first test.
    const Outcome decoded = run("$D mixed.btsnoop");
    EXPECT_EQ(decoded.code, 0) << decoded.err;
    // The 2 in the output's name is the stream's number among all streams, not among the aptX
    // ones. The set also shows that --list wrote no file.
    EXPECT_EQ(listing(dir_.path()),
              (std::set<std::string>{"mixed.btsnoop", "mixed-2-aptx-44100.wav"}));
}

TEST_F(CaptureCli, WritesRawFilesWithRaw) {
    // The scenario is kept, not just its bytes, because its expected payloads are needed again
    // below.
    A2dpCapture c = two_links(CaptureWriter::kMonitor);
    write_file(dir_ / "call.btsnoop", c.writer().bytes());
    const Outcome r = run("$D -q --raw --stream 1 call.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<int16_t> want;
    {
        // Streams are numbered from 1 on the command line but from 0 here, so this is the one that
        // --stream 1 picked.
        const ExpectedStream &e = c.expected[0];
        std::vector<uint8_t> all;
        for (const auto &p : e.payloads)
            all.insert(all.end(), p.begin(), p.end());
        // Every payload of this stream is 660 bytes: cut the same way, they decode the same.
        want = plugin_decode(all, false, 44100, 660);
    }
    // A raw file is the WAV's audio without its header, so the expected samples are wrapped as a
    // WAV and then stripped to get the same bytes.
    EXPECT_EQ(read_file(dir_ / "call-1-aptx-44100.raw"), wav_audio(wav_bytes(want, 44100)));
}

TEST_F(CaptureCli, ReportsAnOutputThatCannotBeWrittenOnStandardError) {
    write_file(dir_ / "call.btsnoop", two_links(CaptureWriter::kH4).writer().bytes());
    // A folder under the output's own name makes the write fail even for root, whom permission
    // bits would not stop.
    ASSERT_EQ(mkdir((dir_ / "call-1-aptx-44100.wav").c_str(), 0755), 0);
    const Outcome r = run("$D call.btsnoop");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("call-1-aptx-44100.wav: is a directory"), std::string::npos) << r.err;
    // One output that fails does not stop the next stream from being written, yet the run as a
    // whole still exits with 3.
    EXPECT_TRUE(exists(dir_ / "call-2-aptxhd-48000.wav"));
}

} // namespace
