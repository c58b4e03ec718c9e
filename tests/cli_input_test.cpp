// aptx-decode's inputs: read from any kind of stream, and recognised by what they hold.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "input/input_kind.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;
using aptx_host::Container;

// Runs aptx-decode in a scratch folder and checks its exit code, standard output, standard error
// and the files it leaves. The expected audio comes from plugin_decode, run in the test process on
// the same encoded groups, so the two paths must agree byte for byte. Inputs are encoded signals,
// captures from CaptureWriter or seeded noise, written to the folder under names that sometimes
// mislead on purpose. In the commands, $D stands for the program under test. The InputKind tests
// skip the program and call cycle_share and sniff_container directly, and the last test holds a
// running process at a FIFO while its input is cut.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    // The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on each
    // platform and a case cannot pass on one run and fail on the next. One draw is made per byte
    // and its low eight bits are kept.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t &b : out)
        b = uint8_t(rng());
    return out;
}

// Wraps the samples as a WAV file and takes the audio back out, which gives the expected samples
// in the byte form that standard output is compared with.
std::string pcm_of(const std::vector<int16_t> &samples) {
    return wav_audio(wav_bytes(samples, 44100));
}

using CliInput = InScratchFolder;

// The first 64 KiB that the input is judged by, 45% of its groups `stream`'s (which keep to
// the cycle) and the rest zeros (which keep to none).
std::vector<uint8_t> short_of_half(std::vector<uint8_t> stream) {
    // 65536 * 45 / 100 is 29491, and / 4 * 4 rounds it down to 29488, or 7372 whole groups of 4
    // bytes out of 16384. The stream passed in must hold at least 29488 bytes, or the first resize
    // would itself add zeros and lower the share.
    const size_t judged = 65536;
    stream.resize(judged * 45 / 100 / 4 * 4);
    stream.resize(judged, 0);
    return stream;
}

TEST_F(CliInput, AFileAFifoAndStandardInputGiveTheSameAudio) {
    const auto groups = encode(make_signal(aptx_host::Signal::chord, 100000, 44100), false);
    write_file(dir_ / "in.aptx", groups);
    // The one FIFO serves the raw stream here and the capture further down. Nothing is stored in
    // it between commands, as data passes only while both ends are open.
    ASSERT_EQ(mkfifo((dir_ / "in.fifo").c_str(), 0644), 0);
    // 660 is the payload that the options choose for aptX by default, 165 groups of 4 bytes, so
    // the reference is cut into the same packets as the run.
    const std::string want = pcm_of(plugin_decode(groups, false, 44100, 660));
    // Opening a FIFO to write blocks until a reader opens it, so cat must run in the background,
    // and wait collects it before the shell ends. The last command leaves out -o: with standard
    // input as the input, the output defaults to standard output too.
    for (const char *command :
         {"$D --raw in.aptx -o -", "cat in.aptx >in.fifo & $D --raw in.fifo -o -; wait",
          "cat in.aptx | $D --raw - -o -", "$D --raw - <in.aptx"}) {
        SCOPED_TRACE(command);
        const Outcome r = run(command);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
    // A capture through a FIFO or a pipe is known by its first bytes, which are not lost.
    write_file(dir_ / "cap", one_link(CaptureWriter::kH4, false, 40).writer().bytes());
    for (const char *command : {"cat cap >in.fifo & $D in.fifo; wait", "cat cap | $D -"}) {
        SCOPED_TRACE(command);
        const Outcome r = run(command);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("aptX"), std::string::npos) << r.out;
    }
    // With no -o, a capture's files are named after the input: "in" from in.fifo, and "stdin"
    // where the input is "-". The codec and the rate found in the capture follow.
    EXPECT_TRUE(exists(dir_ / "in-1-aptx-48000.wav"));
    EXPECT_TRUE(exists(dir_ / "stdin-1-aptx-48000.wav"));
}

// Each refusal must exit 2 with one line that says what the input is, and leave no output file.
// The cases go from formats known by their magic, through data that fails the parity cycle, to a
// stream of the other variant, where the message names the option to change.
TEST_F(CliInput, RefusesWhatIsNoStreamOfTheVariantAndSaysWhatItIs) {
    const auto aptx = encode(make_signal(aptx_host::Signal::music, 60000, 44100), false);
    const auto hd = encode(make_signal(aptx_host::Signal::music, 60000, 44100), true);
    const std::string wav = wav_bytes(plugin_decode(aptx, false, 44100, 660), 44100);
    // Only the first bytes mark the format and the rest is noise, so the message has to come from
    // the magic. The magic is copied without its terminating zero.
    auto with_magic = [](const char *magic) {
        std::vector<uint8_t> bytes(magic, magic + strlen(magic));
        const auto tail = random_bytes(100000, 5);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    // The sizes of the short cases follow from the group size: 256 bytes are 64 groups of 4 for
    // aptX, and 384 bytes are 64 groups of 6 for aptX HD. 200 bytes are only 50 groups of aptX, so
    // that case gets past the cycle check and fails later, with another message.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *options;
        const char *message;
    } cases[] = {
        {"a WAV file", std::vector<uint8_t>(wav.begin(), wav.end()), "",
         "is a WAV file, not a raw"},
        {"a FLAC file", with_magic("fLaC"), "", "is a FLAC file"},
        {"an MP3 file", with_magic("ID3"), "", "is an MP3 file"},
        {"an Ogg file", with_magic("OggS"), "", "is an Ogg file"},
        {"1 MB of random bytes", random_bytes(1000000, 1), "", "not an aptX stream"},
        {"3 MB of random bytes", random_bytes(3000000, 2), "", "not an aptX stream"},
        {"random bytes as aptX HD", random_bytes(1000000, 3), "--hd", "not an aptX HD stream"},
        {"a constant byte", std::vector<uint8_t>(200000, 0x5a), "", "not an aptX stream"},
        // Short files, down to the 64 groups that are the fewest the cycle is judged on.
        {"64 groups of random bytes", random_bytes(256, 21), "", "not an aptX stream"},
        {"1000 random bytes", random_bytes(1000, 22), "", "not an aptX stream"},
        {"64 groups of random bytes as aptX HD", random_bytes(384, 23), "--hd",
         "not an aptX HD stream"},
        {"64 groups of a constant byte", std::vector<uint8_t>(256, 0x5a), "", "not an aptX stream"},
        {"64 groups of zeros", std::vector<uint8_t>(256, 0), "", "not an aptX stream"},
        // Under half of the groups in the cycle.
        {"45% of its groups in the cycle", short_of_half(aptx), "", "not an aptX stream"},
        // Too few groups to judge the cycle by (50): decoded, and found to give nothing.
        {"200 random bytes", random_bytes(200, 24), "",
         "decodes to no audio as aptX; is it aptX HD? (try --hd)"},
        {"aptX HD as aptX", hd, "", "it does keep the cycle of aptX HD: try --hd"},
        {"aptX as aptX HD", aptx, "--hd", "it does keep the cycle of aptX: try without --hd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir_ / "in.bin", c.bytes);
        const Outcome r = run("$D " + std::string(c.options) + " in.bin -o out.wav");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one line feed means a single line of error: a second message, or a warning
        // before it, fails the case.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(dir_ / "out.wav"));
    }
}

TEST_F(CliInput, KnowsACaptureByItsContentNotByItsName) {
    // The capture gets a raw stream's extension and the raw stream gets a log's, so a choice made
    // by name would go wrong in both directions.
    const std::vector<uint8_t> capture = one_link(CaptureWriter::kH4, true, 40).writer().bytes();
    const auto groups = encode(make_signal(aptx_host::Signal::sweep, 40000, 44100), false);
    write_file(dir_ / "capture.aptx", capture);
    write_file(dir_ / "stream.log", groups);
    const Outcome c = run("$D capture.aptx");
    EXPECT_EQ(c.code, 0) << c.err;
    EXPECT_TRUE(exists(dir_ / "capture-1-aptxhd-48000.wav"));
    const Outcome s = run("$D --raw stream.log -o -");
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(s.out, pcm_of(plugin_decode(groups, false, 44100, 660)));
    // A capture's name still earns a damaged capture a capture's error.
    write_file(dir_ / "cut.btsnoop", {'b', 't', 's', 'n', 'o', 'o', 'x', 0});
    // The last letter of the magic is x instead of p, so the content matches no container and the
    // .btsnoop name is what is left to point to a capture.
    EXPECT_NE(run("$D cut.btsnoop").err.find("wrong magic"), std::string::npos);
}

TEST_F(CliInput, WarnsOfATrailingPartialGroupWithItsSize) {
    const auto clean = encode(make_signal(aptx_host::Signal::chord, 30000, 44100), false);
    const auto clean_hd = encode(make_signal(aptx_host::Signal::chord, 30000, 44100), true);
    // The expected audio is decoded from the streams before a tail is added, so the partial group
    // must neither add samples nor take any away. 648 is the default payload for aptX HD, 108
    // groups of 6 bytes.
    const std::vector<int16_t> want = plugin_decode(clean, false, 44100, 660);
    const std::vector<int16_t> want_hd = plugin_decode(clean_hd, true, 44100, 648);
    // A tail must be shorter than a group: up to 3 bytes for aptX and up to 5 for aptX HD. The
    // tails of 1 byte also check the singular wording, "byte is" and not "bytes are".
    const struct {
        bool hd;
        size_t tail; // bytes past the last whole group
        const char *warning;
    } cases[] = {
        {false, 3, "warning: in.aptx: the last 3 bytes are not a whole codeword group"},
        {false, 2, "warning: in.aptx: the last 2 bytes are not a whole codeword group"},
        {false, 1, "warning: in.aptx: the last 1 byte is not a whole codeword group"},
        {true, 5, "warning: in.aptxhd: the last 5 bytes are not a whole codeword group"},
        {true, 4, "warning: in.aptxhd: the last 4 bytes are not a whole codeword group"},
        {true, 2, "warning: in.aptxhd: the last 2 bytes are not a whole codeword group"},
        {true, 1, "warning: in.aptxhd: the last 1 byte is not a whole codeword group"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.warning);
        std::vector<uint8_t> groups = c.hd ? clean_hd : clean;
        // The tail bytes rise by 0x22: a tail of 5 is 0x12, 0x34, 0x56, 0x78, 0x9a.
        for (size_t i = 0; i < c.tail; ++i)
            groups.push_back(uint8_t(0x12 + 0x22 * i));
        // No --hd is passed, so the extension alone selects the variant here.
        const std::string name = c.hd ? "in.aptxhd" : "in.aptx";
        write_file(dir_ / name, groups);
        // -q is given on purpose: the warning has to appear even in a quiet run.
        const Outcome r = run("$D -q --raw " + name + " -o -");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, pcm_of(c.hd ? want_hd : want));
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        remove((dir_ / name).c_str());
    }
}

TEST_F(CliInput, FailsARunThatDecodesLittleOfItsInput) {
    // A clean start, then garbage: the start passes for aptX HD, the whole does not.
    auto bytes = encode(make_signal(aptx_host::Signal::music, 60000, 44100), true);
    // The garbage is made far longer than the valid start, so that most of the input is lost and
    // the run counts as failed.
    const auto garbage = random_bytes(2000000, 11);
    bytes.insert(bytes.end(), garbage.begin(), garbage.end());
    write_file(dir_ / "in.aptxhd", bytes);
    const Outcome r = run("$D in.aptxhd -o out.wav");
    // The exit code is 2, as for a refused input, but here decoding had begun: the message gives
    // the share that decoded and says that out.wav holds it.
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("lost to resynchronisation"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("of the audio in it decoded as aptX HD; out.wav holds what did"),
              std::string::npos)
        << r.err;
}

TEST_F(CliInput, WritesAudioToATerminalOnlyWhenAskedTo) {
    if (system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    write_file(dir_ / "in.aptx",
               encode(make_signal(aptx_host::Signal::chord, 30000, 44100), false));
    // script(1) runs the command with a terminal as its standard output.
    const Outcome refused = run("script -qec \"$D - <in.aptx\" /dev/null");
    // script's -e passes on the exit status of the command, so this 1 comes from aptx-decode. The
    // terminal carries standard error as well, which is why the message is looked for in out and
    // not in err.
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("not writing audio to a terminal"), std::string::npos)
        << refused.out;
    // The C++ literal yields \$?, which the outer shell hands on as $?, so the shell inside script
    // expands it after the decode. Unescaped, it would be replaced before script had started. The
    // status is printed because echo comes last and would hide it otherwise.
    const Outcome forced = run("script -qec \"$D -q - -o - <in.aptx; echo rc=\\$?\" /dev/null");
    EXPECT_EQ(forced.out.find("not writing audio"), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find("rc=0"), std::string::npos) << forced.out;
}

TEST_F(CliInput, NamesItsVersionThePluginAndTheLibrary) {
    const Outcome r = run("$D --version");
    EXPECT_EQ(r.code, 0) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("aptx-decode ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("built with lib"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("aptx.so (loads, version "), std::string::npos) << r.out;
    // The plug-in named is the one shown, wherever --plugin stands.
    for (const char *args : {"--version --plugin none.so", "--plugin none.so --version"}) {
        SCOPED_TRACE(args);
        const Outcome other = run("$D " + std::string(args));
        // A plug-in that cannot be loaded is reported in the text and does not fail --version, so
        // the exit code stays 0.
        EXPECT_EQ(other.code, 0) << other.err;
        EXPECT_NE(other.out.find("plug-in: none.so ("), std::string::npos) << other.out;
        EXPECT_NE(other.out.find("cannot load"), std::string::npos) << other.out;
    }
}

// The man page's capture example, line by line as it is printed, on a capture of that name.
TEST_F(CliInput, RunsTheManPagesCaptureExampleAsWritten) {
    std::string page = read_file(APTX_MAN_PAGE);
    // Erasing the backslash moves the minus to position at, so the search can go on from the same
    // place without missing a second \- that follows directly.
    for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at))
        page.erase(at, 1); // roff writes a minus as \-
    write_file(dir_ / "btsnoop_hci.log", two_links(CaptureWriter::kH4).writer().bytes());
    size_t ran = 0;
    for (size_t at = 0, end; at < page.size(); at = end + 1) {
        // On a last line without a line feed, find returns npos and min turns it into the page's
        // size. The loop's at = end + 1 then passes the size and ends it.
        end = std::min(page.find('\n', at), page.size());
        std::string command = page.substr(at, end - at);
        // The example's lines run aptx-decode on the capture; roff requests start with a dot.
        const size_t program = command.find("aptx-decode ");
        // An empty line is fine here, as index 0 of an empty std::string reads as a zero
        // character. Lines that name the program without the capture are skipped too.
        if (command[0] == '.' || program == std::string::npos ||
            command.find("btsnoop_hci.log") == std::string::npos)
            continue;
        // The 11 characters replaced are "aptx-decode" without the space after it, so the
        // arguments stay separate from $D.
        command.replace(program, 11, "$D");
        SCOPED_TRACE(command);
        const Outcome r = run(command);
        EXPECT_EQ(r.code, 0) << r.err;
        ++ran;
    }
    // The exact count keeps the test from passing when a change to the page's wording leaves no
    // line to match. An example added to or removed from the page has to change it too.
    EXPECT_EQ(ran, 2u);
    EXPECT_TRUE(exists(dir_ / "out/btsnoop_hci-2-aptxhd-48000.wav"));
}

TEST(InputKind, ScoresHowMuchKeepsToTheParityCycle) {
    const auto aptx = encode(make_signal(aptx_host::Signal::music, 40000, 44100), false);
    const auto hd = encode(make_signal(aptx_host::Signal::music, 40000, 44100), true);
    const auto noise = random_bytes(60000, 9);
    const std::vector<uint8_t> zeros(60000, 0);
    // The bytes are held by reference, so the vectors above must outlive the table. Both bounds
    // are inclusive: zeros must score exactly 0, while noise may keep to the cycle by chance up to
    // 0.05.
    const struct {
        const char *what;
        const std::vector<uint8_t> &bytes;
        bool hd;
        double low, high;
    } cases[] = {
        {"aptX", aptx, false, 0.99, 1.0},        {"aptX HD", hd, true, 0.99, 1.0},
        {"aptX HD as aptX", hd, false, 0, 0.2},  {"aptX as aptX HD", aptx, true, 0, 0.2},
        {"random bytes", noise, false, 0, 0.05}, {"random bytes as HD", noise, true, 0, 0.05},
        {"zeros", zeros, false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const double share = aptx_host::cycle_share(c.bytes.data(), c.bytes.size(), c.hd);
        EXPECT_GE(share, c.low);
        EXPECT_LE(share, c.high);
    }
    // A lost stretch costs about the cycle it breaks, not the rest of the stream.
    std::vector<uint8_t> cut(aptx.begin(), aptx.begin() + 4000);
    // Skips 12 bytes, or 3 groups, after the first 1000 groups. The cut falls between groups, so
    // the bytes stay aligned and only the place in the cycle jumps.
    cut.insert(cut.end(), aptx.begin() + 4000 + 4 * 3, aptx.end());
    EXPECT_GT(aptx_host::cycle_share(cut.data(), cut.size(), false), 0.99);
}

TEST(InputKind, NamesContainersByTheirMagic) {
    // Both RIFF heads start alike and differ at byte 8, where the form type is, so WAVE gives wav
    // and another type gives riff. The four bytes of "btsn" begin a real magic but must not count
    // as one.
    const struct {
        std::vector<uint8_t> head;
        Container kind;
    } cases[] = {
        {{'b', 't', 's', 'n', 'o', 'o', 'p', 0}, Container::btsnoop},
        {{0xd4, 0xc3, 0xb2, 0xa1}, Container::pcap}, // little-endian microsecond pcap
        {{0x4d, 0x3c, 0xb2, 0xa1}, Container::pcap}, // little-endian nanosecond pcap
        {{0x0a, 0x0d, 0x0d, 0x0a}, Container::pcapng},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, Container::wav},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, Container::riff},
        {{'I', 'D', '3', 4}, Container::mp3},
        {{'f', 'L', 'a', 'C'}, Container::flac},
        {{'O', 'g', 'g', 'S'}, Container::ogg},
        {{'b', 't', 's', 'n'}, Container::none}, // cut short
        {{0x4b, 0x3c, 0x27, 0x91}, Container::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aptx_host::sniff_container(c.head.data(), c.head.size()), c.kind);
}

} // namespace

namespace {

// The input is cut while aptx-decode is held up writing to a FIFO that is not read yet: it can
// then have read no more than its buffers hold, well short of where the file is cut.
TEST_F(CliInput, WarnsWhenTheInputShrinksWhileItIsRead) {
    const auto groups = encode(make_signal(aptx_host::Signal::music, 1764000, 44100, 3), false);
    // 600000 bytes are 150000 groups of 4, so the cut leaves no partial group to warn about.
    const size_t cut = 600000; // whole groups
    ASSERT_GT(groups.size(), 2 * cut);
    write_file(dir_ / "in.aptx", groups);
    ASSERT_EQ(mkfifo((dir_ / "out.fifo").c_str(), 0644), 0);
    const pid_t pid = spawn({APTX_DECODE_PATH, "in.aptx", "-o", "out.fifo"}, dir_.path());
    // Opening a FIFO to read blocks until the other end is opened to write, so this waits for the
    // child to reach its output. The child must therefore be spawned first.
    const int fd = open((dir_ / "out.fifo").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got(1000, '\0');
    // These 1000 bytes show that the program has read some input and begun to write. With no
    // further reads, the FIFO fills and holds it up until the file has been cut.
    ASSERT_EQ(read(fd, got.data(), got.size()), ssize_t(got.size()));
    ASSERT_EQ(truncate((dir_ / "in.aptx").c_str(), off_t(cut)), 0);
    char buffer[1 << 16];
    // read returns 0 once the writer has closed its end, so the loop drains the FIFO to the end of
    // the output and lets the child finish.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(n));
    close(fd);
    // An input that shrank is a warning and not a failure: the run exits 0 and gives the audio of
    // the 600000 bytes that were left.
    EXPECT_EQ(wait_for(pid, 20), 0);
    const std::vector<uint8_t> kept(groups.begin(), groups.begin() + long(cut));
    EXPECT_EQ(got, wav_bytes(plugin_decode(kept, false, 44100, 660), 44100, false));
    const std::string err = read_file(dir_ / ".stderr");
    EXPECT_NE(err.find("warning: in.aptx: the input shrank while it was read: " +
                       std::to_string(groups.size()) + " bytes at the start, " +
                       std::to_string(cut) + " read"),
              std::string::npos)
        << err;
}

} // namespace
