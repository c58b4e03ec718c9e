// aptx-decode end to end: files in, WAV out, checked against the plug-in driven directly.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctype.h>

#include <algorithm>
#include <set>

#include <string>
#include <vector>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "capability.h"
#include "cli_fixture.h"
#include "output/pcm_writer.h"
#include "shell.h"
#include "sink_capture.h"

namespace {

using namespace testing_aptx;

// Runs the decoder through the shell on streams encoded on the spot and compares its samples with
// those of direct(), which feeds the same codeword groups to the plug-in inside the test process.
// The two agree only if direct() gets the variant, rate and payload size that the command line
// leads the decoder to use. One test takes its reference from freeaptx's tools instead, and the
// last two check exit codes, messages and the demo's report. The inputs and outputs lie in the
// fixture's scratch folder, which is also where outputs without a given path are looked for.
class Cli : public InScratchFolder {
  protected:
    std::string path(const std::string &name) const { return dir_ / name; }

    // What the plug-in delivers for `groups` cut into payloads, driven directly.
    static std::vector<int16_t> direct(const std::vector<uint8_t> &groups, bool hd, uint8_t freq,
                                       size_t payload) {
        // 0x10 selects 48000 Hz and any other value 44100; the callers pass 0x20 for the latter.
        const std::vector<uint8_t> cap =
            aptx_host::capability_for(hd, freq == 0x10 ? 48000 : 44100);
        // The configuration holds a pointer into cap, so cap has to stay alive while the stream is
        // opened from it.
        const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
        const stream_open_result r = new_codec_stream(nullptr, &config);
        // Nothing passes the sink to the plug-in, so it has to exist before the first decode call
        // for the samples to be caught.
        SinkCapture sink;
        // The last payload may be short: 1500 bytes at 660 go in as 660, 660 and 180. A payload of
        // 0 would never advance.
        for (size_t at = 0; at < groups.size(); at += payload) {
            r.decode(r.stream, groups.data() + at, uint32_t(std::min(payload, groups.size() - at)),
                     at);
        }
        r.deinit(r.stream);
        // Read after deinit, so samples delivered while the stream closes would count as well.
        return sink.all_samples();
    }
};

TEST_F(Cli, WritesWhatThePluginDeliversAsWav) {
    struct Case {
        bool hd;
        const char *file;
        const char *args;
        int rate;
        // The payload size that the decoder should use. Rows without --payload expect its own
        // choice, 660 bytes for aptX (165 groups of 4) and 648 for aptX HD (108 groups of 6).
        size_t payload;
        const char *wav; // its output, beside it
    };
    const Case cases[] = {
        {false, "a.aptx", "", 44100, 660, "a.wav"},
        {true, "b.aptxhd", "--rate 48000", 48000, 648, "b.wav"}, // aptX HD from the extension
        {false, "c.bin", "--payload 400", 44100, 400, "c.wav"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const auto groups = encode(make_signal(Signal::music, 30000, c.rate), c.hd);
        write_file(path(c.file), groups);
        const Outcome r = run("$D " + std::string(c.args) + " '" + path(c.file) + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.hd ? "aptX HD" : "aptX"), std::string::npos) << r.err;
        const std::string wav = read_file(path(c.wav));
        // As `ffmpeg -rf64 auto` writes it: a JUNK chunk that keeps the room of RF64's ds64.
        ASSERT_GE(wav.size(), 80u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // The header takes 80 bytes: 12 for RIFF and WAVE, 36 for JUNK (8 + 28), 24 for fmt (8 +
        // 16) and 8 for the head of data. RIFF's size leaves out the file's first 8 bytes, and
        // data's size leaves out all 80.
        EXPECT_EQ(le32_at(wav, 4), wav.size() - 8);
        EXPECT_EQ(wav.substr(8, 8), "WAVEJUNK");
        EXPECT_EQ(le32_at(wav, 16), 28u);
        EXPECT_EQ(wav.substr(20, 28), std::string(28, '\0'));
        EXPECT_EQ(wav.substr(48, 4), "fmt ");
        EXPECT_EQ(le32_at(wav, 52), 16u);
        EXPECT_EQ(le16_at(wav, 56), 1); // PCM
        EXPECT_EQ(le16_at(wav, 58), 2); // channels
        EXPECT_EQ(le32_at(wav, 60), uint32_t(c.rate));
        // Bytes per second: two channels of two bytes make 4 bytes a frame, so 44100 Hz gives
        // 176400 and 48000 Hz gives 192000.
        EXPECT_EQ(le32_at(wav, 64), uint32_t(c.rate) * 4);
        EXPECT_EQ(le16_at(wav, 68), 4);
        EXPECT_EQ(le16_at(wav, 70), 16);
        EXPECT_EQ(wav.substr(72, 4), "data");
        EXPECT_EQ(le32_at(wav, 76), wav.size() - 80);
        EXPECT_EQ(samples_of(wav_audio(wav)),
                  direct(groups, c.hd, c.rate == 48000 ? 0x10 : 0x20, c.payload));
    }
}

TEST_F(Cli, ReadsStandardInputAndWritesAPipeWithUnknownLength) {
    const auto groups = encode(make_signal(Signal::chord, 20000, 44100), false);
    write_file(path("in.aptx"), groups);
    // The closing cat makes the decoder's standard output a pipe. Without it the output is a file
    // that can seek, as the last run of this test relies on.
    const Outcome piped = run("cat '" + path("in.aptx") + "' | $D - -o - | cat");
    ASSERT_EQ(piped.code, 0) << piped.err;
    ASSERT_GE(piped.out.size(), 80u);
    // Offsets 4 and 76 are the RIFF and data sizes. A pipe cannot be rewound to fill them in, so
    // both must carry the marker for an unknown length.
    EXPECT_EQ(le32_at(piped.out, 4), aptx_host::kUnknownLength);
    EXPECT_EQ(le32_at(piped.out, 76), aptx_host::kUnknownLength);
    EXPECT_EQ(samples_of(wav_audio(piped.out)), direct(groups, false, 0x20, 660));

    // Standard output redirected to a file can seek: the header gets its real sizes.
    const Outcome redirected = run("$D -q --raw - -o - <'" + path("in.aptx") + "'");
    ASSERT_EQ(redirected.code, 0) << redirected.err;
    EXPECT_TRUE(redirected.err.empty()) << redirected.err;
    // Raw output has no header, so the whole of it is compared, not the part that wav_audio cuts
    // out.
    EXPECT_EQ(samples_of(redirected.out), direct(groups, false, 0x20, 660));
    const Outcome seekable = run("$D - -o - <'" + path("in.aptx") + "'");
    EXPECT_EQ(le32_at(seekable.out, 76), seekable.out.size() - 80);
}

TEST_F(Cli, TakesACapabilityFromACapture) {
    const auto groups = encode(make_signal(Signal::sweep, 20000, 48000), true);
    // The name ends in neither .aptx nor .aptxhd, and the command has no --hd or --rate, so the
    // variant and the 48000 Hz checked below have to come from the capability.
    write_file(path("hd.raw"), groups);
    // aptX HD as a headset announces it, 48 kHz stereo.
    const Outcome r = run("$D --config '07 0d 00 ff d7 00 00 00 24 00 12 00 00 00 00' '" +
                          path("hd.raw") + "' -o '" + path("hd.wav") + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string wav = read_file(path("hd.wav"));
    EXPECT_EQ(le32_at(wav, 60), 48000u);
    EXPECT_EQ(samples_of(wav_audio(wav)), direct(groups, true, 0x10, 648));
}

TEST_F(Cli, MatchesAnotherDecodersOutputForAnotherEncodersStream) {
    if (system("command -v freeaptxenc >/dev/null && command -v freeaptxdec >/dev/null") != 0) {
        GTEST_SKIP() << "freeaptx-utils is not installed";
    }
    // 24-bit source through libfreeaptx's own command-line encoder and decoder.
    const std::vector<int32_t> pcm = make_signal(Signal::music, 48000, 48000, 3);
    std::vector<uint8_t> s24;
    for (int32_t v : pcm) {
        // Little-endian 24-bit samples: 0x123456 is stored as 56 34 12. The top byte of the
        // int32_t is dropped, so the signal has to fit in 24 bits.
        s24.push_back(uint8_t(v));
        s24.push_back(uint8_t(v >> 8));
        s24.push_back(uint8_t(v >> 16));
    }
    write_file(path("src.s24le"), s24);
    ASSERT_EQ(run("freeaptxenc --hd <'" + path("src.s24le") + "' >'" + path("x.aptxhd") +
                  "'; "
                  "freeaptxdec --hd <'" +
                  path("x.aptxhd") + "' >'" + path("ref.s24le") + "'; true")
                  .code,
              0);
    const Outcome r =
        run("$D --hd --rate 48000 '" + path("x.aptxhd") + "' -o '" + path("x.wav") + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string ref = read_file(path("ref.s24le"));
    const std::vector<int16_t> got = samples_of(wav_audio(read_file(path("x.wav"))));
    // 48000 stereo frames are 96000 samples, so this demands nearly the whole signal.
    ASSERT_GT(got.size(), 90000u);
    // Its decoder leaves out the stream's last 2 frames, which are the encoder's padding.
    ASSERT_GE(got.size(), ref.size() / 3);
    for (size_t i = 0; i < ref.size() / 3; ++i) {
        // Each reference sample takes 3 bytes, and reading 16 bits from its second byte drops the
        // lowest 8: 56 34 12 gives 0x1234. The match is exact, so the decoder has to cut its
        // 24-bit values down in the same way, without rounding.
        ASSERT_EQ(got[i], int16_t(le16_at(ref, 3 * i + 1))) << "sample " << i;
    }
}

TEST_F(Cli, ReportsEachFailureOnOneLineWithItsExitCode) {
    write_file(path("ok.aptx"), encode(make_signal(Signal::chord, 20000, 44100), false));
    write_file(path("short.aptx"), std::vector<uint8_t>(40, 0));
    const std::string ok = "'" + path("ok.aptx") + "'";
    struct Case {
        const char *what;
        std::string args;
        // 1 for a command line that is refused, 2 for input that cannot be read or decoded, 3 for
        // output, 4 for a plug-in that does not load or lacks its entry, 5 for a configuration
        // that the plug-in turns down.
        int code;
        const char *message;
        // The file that must not exist afterwards. Where a row gives no -o, it is the default name
        // beside the input, such as ok.wav for ok.aptx.
        std::string output;
    };
    const Case cases[] = {
        {"missing input", "'" + path("none.aptx") + "'", 2, "cannot read", path("none.wav")},
        {"aptX fed as aptX HD", "--hd " + ok + " -o '" + path("o1.wav") + "'", 2,
         "try without --hd", path("o1.wav")},
        {"too short", "'" + path("short.aptx") + "'", 2, "too short", path("short.wav")},
        {"output not writable", ok + " -o '" + path("no/such/dir.wav") + "'", 3, "cannot write",
         path("no/such/dir.wav")},
        {"no plug-in", "--plugin '" + path("none.so") + "' " + ok + " -o '" + path("o2.wav") + "'",
         4, "cannot load", path("o2.wav")},
        {"not a plug-in", "--plugin '" VANDREL_PATH "' " + ok + " -o '" + path("o3.wav") + "'", 4,
         "lacks init", path("o3.wav")},
        {"refused configuration",
         "--config '07 09 00 ff 4f 00 00 00 03 00 f2' " + ok + " -o '" + path("o4.wav") + "'", 5,
         "status -1", path("o4.wav")},
        {"capability too short", "--config '07 09 00 ff 4f 00 00 00' " + ok, 1, "at least 9 bytes",
         path("ok.wav")},
        {"bad rate", "--rate 22050 " + ok, 1, "--rate must be", path("ok.wav")},
        {"partial groups", "--payload 6 " + ok, 1, "whole number of codeword groups",
         path("ok.wav")},
        {"no input", "", 1, "no input", path("ok.wav")},
        {"the demo with a rate", "demo --rate 44100 -o '" + path("d1.wav") + "'", 1,
         "--rate does not apply to the demo", path("d1.wav")},
        {"the demo with a picture", "--plot demo -o '" + path("d2.wav") + "'", 1,
         "--plot does not apply to the demo", path("d2.wav")},
        {"the demo with a stream", "demo --stream 1 -o '" + path("d3.wav") + "'", 1,
         "--stream does not apply to the demo", path("d3.wav")},
        {"the demo with a capability",
         "demo --config '07 09 00 ff 4f 00 00 00 01 00 f2' -o '" + path("d4.wav") + "'", 1,
         "--config does not apply to the demo", path("d4.wav")},
    };
    // The cases share one folder, and several name ok.wav, so a file left by one of them would
    // fail the later ones too.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run("$D " + c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Position 0 means that nothing is printed before the program's name; with the newline
        // count below, the message is the whole of standard error.
        EXPECT_EQ(r.err.find("aptx-decode: "), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Nothing half-written is left behind.
        EXPECT_FALSE(exists(c.output));
        EXPECT_FALSE(exists(c.output + ".part"));
    }
}

TEST_F(Cli, DemoDecodesItsSampleAndReportsTheRecovery) {
    const Outcome r = run("$D demo");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("is lost"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the audio went on in payload 223, the first after the gap"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Signal-to-noise ratio"), std::string::npos) << r.out;
    // No -o was given, so this is the demo's default name, in the folder where the command ran.
    const std::string wav = read_file(path("demo.wav"));
    ASSERT_GT(wav.size(), 80u);
    EXPECT_EQ(le32_at(wav, 60), 48000u);
    // Nearly four seconds came back despite the lost payload.
    EXPECT_GT(double(le32_at(wav, 76)) / 4 / 48000, 3.9);

    // Through a pipe the report goes to standard error, and a WAV reader gets the audio whole.
    const Outcome piped = run("$D demo -o - | sox -t wav - -n stat");
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_NE(piped.err.find("is lost"), std::string::npos) << piped.err;
    const size_t read_at = piped.err.find("Samples read:");
    ASSERT_NE(read_at, std::string::npos) << piped.err;
    // sox counts the samples of both channels together, so the expected number is the audio's
    // bytes divided by 2. The 13 skips the length of "Samples read:", and strtoull passes over the
    // spaces that follow.
    EXPECT_EQ(strtoull(piped.err.c_str() + read_at + 13, nullptr, 10), wav_audio(wav).size() / 2)
        << piped.err;
    const Outcome raw = run("$D -q demo --raw");
    ASSERT_EQ(raw.code, 0) << raw.err;
    // With --raw the default name ends in .raw. The bytes must equal the first run's audio, so the
    // demo has to give the same samples on every run.
    EXPECT_EQ(read_file(path("demo.raw")), wav_audio(wav));
}

} // namespace
