// aptx-decode's option parsing, without running anything, and its help against its man page.
#include <gtest/gtest.h>

#include <ctype.h>

#include <set>
#include <string>
#include <vector>

#include "capability.h"
#include "decode/decode_session.h"
#include "options.h"
#include "shell.h"

namespace {

using testing_aptx::read_file;

// Checks how aptx-decode reads its command line by calling the parser in-process, then holds the
// help, the man page and the bash completion to the same set of options. The parse helper turns an
// argument list into options plus an error text, empty on success, which most option cases
// compare. Some conflicts show only once the input is known to be raw or a capture, so those cases
// pass the parsed options on to settle_input_kind with the answer. The completion tests are the
// ones that start a shell.
struct Parsed {
    aptx_host::Options options;
    std::string error; // empty when taken
};

// Each refusal by the parser must carry the usage exit code, which is checked here once for all
// the callers. After a refusal the options may be only partly filled, so look at error before
// using them.
Parsed parse(const std::vector<std::string> &args) {
    Parsed p;
    aptx_host::Failure failure;
    if (!aptx_host::parse_options(args, p.options, failure)) {
        EXPECT_EQ(failure.exit_code, aptx_host::kExitUsage) << failure.message;
        p.error = failure.message;
    }
    return p;
}

// Option parsing, without running anything.
TEST(CliOptions, FillsDefaultsFromTheInput) {
    const auto r = parse({"song.aptxhd"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.options.format.hd());
    EXPECT_EQ(r.options.format.rate, 44100);
    EXPECT_EQ(r.options.output, "song.wav");
    EXPECT_EQ(r.options.payload, 648u);
    EXPECT_TRUE(r.options.capability.empty()); // the decode makes one from the format
    // The dot belongs to the folder and the file has no extension, so .wav is appended. Taking the
    // last dot of the whole path would give "dir.wav".
    const auto plain = parse({"dir.v2/track", "--rate", "16000"});
    EXPECT_EQ(plain.options.output, "dir.v2/track.wav");
    EXPECT_EQ(plain.options.payload, 660u);
    EXPECT_FALSE(plain.options.format.hd());
    EXPECT_EQ(plain.options.format.rate, 16000);
    EXPECT_EQ(parse({"-"}).options.output, "-");
}

TEST(CliOptions, GapsAreSilenceByDefaultOrDropAndForCapturesOnly) {
    using aptx_host::Gaps;
    const struct {
        std::vector<std::string> args;
        Gaps gaps;
        const char *error; // the start of the usage error, or null where taken
    } cases[] = {
        {{"x.log"}, Gaps::silence, nullptr},
        {{"--gaps", "drop", "x.log"}, Gaps::drop, nullptr},
        {{"--gaps=silence", "x.log"}, Gaps::silence, nullptr},
        {{"--ga", "drop", "x.log"}, Gaps::drop, nullptr}, // an unambiguous prefix
        {{"--gaps", "none", "x.log"}, Gaps::silence, "--gaps must be silence or drop, not 'none'"},
        {{"--gaps", "Drop", "x.log"}, Gaps::silence, "--gaps must be silence or drop, not 'Drop'"},
        {{"x.log", "--gaps"}, Gaps::silence, "option --gaps needs a value"},
        {{"demo", "--gaps", "drop"}, Gaps::silence, "--gaps does not apply to the demo"},
    };
    // The expected error is compared as a prefix, since rfind from position 0 matches only at the
    // start. After a refusal the loop moves on without looking at the options.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const Parsed r = parse(c.args);
        if (c.error != nullptr) {
            EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
            continue;
        }
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.options.gaps, c.gaps);
    }
    // A raw stream has no packets to tell a gap by; a capture takes the option.
    aptx_host::Failure error;
    // The parser accepts --gaps for x.aptx because a name does not settle what the input is. The
    // same arguments are then refused with false, for a raw stream, and accepted with true, for a
    // capture.
    aptx_host::Options raw = parse({"--gaps", "drop", "x.aptx"}).options;
    EXPECT_FALSE(aptx_host::settle_input_kind(raw, false, error));
    EXPECT_EQ(error.exit_code, aptx_host::kExitUsage);
    EXPECT_NE(error.message.find("--gaps is for captures"), std::string::npos) << error.message;
    aptx_host::Options capture = parse({"--gaps", "drop", "x.aptx"}).options;
    EXPECT_TRUE(aptx_host::settle_input_kind(capture, true, error)) << error.message;
}

TEST(CliOptions, ReadsHexCapabilities) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(aptx_host::parse_hex("07 09 00 ff 4f 00 00 00 01 00 f2", bytes));
    EXPECT_EQ(bytes.size(), 11u);
    EXPECT_TRUE(aptx_host::parse_hex("0709:00FF", bytes));
    // The four bytes replace the eleven of the previous call and are not appended to them. The
    // input also shows that digits may run together, that a colon separates as a space does, and
    // that either case is taken.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x07, 0x09, 0x00, 0xff}));
    // A byte needs both of its digits: a lone 9 is refused and not read as 09. A character that is
    // no hex digit and an empty text are refused as well.
    EXPECT_FALSE(aptx_host::parse_hex("07 9 00", bytes));
    EXPECT_FALSE(aptx_host::parse_hex("0g", bytes));
    EXPECT_FALSE(aptx_host::parse_hex("", bytes));
    EXPECT_FALSE(
        parse({"--config", "07 09 00 ff 4f 00 00 00 01 00 f2", "--hd", "x"}).error.empty());
}

TEST(CliOptions, TakesTheFormsGetoptLongTakes) {
    // One command line covers several forms: a value after =, the unambiguous prefix --pay, -q and
    // -o joined with the value in the next argument, and -- to end the options, so that "-odd
    // name" is the input in spite of its dash.
    const auto eq = parse({"--rate=48000", "--pay", "400", "-qo", "o.wav", "--", "-odd name"});
    ASSERT_TRUE(eq.error.empty()) << eq.error;
    EXPECT_EQ(eq.options.format.rate, 48000);
    EXPECT_EQ(eq.options.payload, 400u);
    EXPECT_TRUE(eq.options.quiet);
    EXPECT_EQ(eq.options.output, "o.wav");
    EXPECT_EQ(eq.options.input, "-odd name");
    EXPECT_TRUE(parse({"LOUD.APTXHD"}).options.format.hd());
    const struct {
        std::vector<std::string> args;
        const char *error;
    } errors[] = {
        {{"--ra", "x"}, "unknown or ambiguous option '--ra'"}, // --rate or --raw
        {{"--hd=1", "x"}, "option --hd takes no value"},
        {{"x", "-o"}, "option -o needs a value"},
        {{"-z", "x"}, "unknown option '-z'"},
    };
    for (const auto &e : errors)
        EXPECT_EQ(parse(e.args).error, e.error);
}

TEST(CliOptions, RefusesPayloadsThatThePluginWouldCut) {
    // Both limits are 1024 groups: 4096 / 4 for aptX and 6144 / 6 for aptX HD. 4100 and 6150 are
    // each one group more, so they fail on the limit and not on the group size. 6 and 8 leave 2
    // bytes over after one whole group. The 23-digit number does not fit in 64 bits and must be
    // refused, not wrapped round to a small value.
    const struct {
        const char *variant;
        const char *bytes;
        const char *error; // empty: taken
    } cases[] = {
        {"x.aptx", "4096", ""},
        {"x.aptx", "4100", "--payload: at most 4096 bytes for aptX"},
        {"x.aptxhd", "6144", ""},
        {"x.aptxhd", "6150", "--payload: at most 6144 bytes for aptX HD"},
        {"x.aptx", "1000000000", "--payload: at most 4096 bytes"},
        {"x.aptx", "99999999999999999999999", "--payload must be a number of bytes"},
        {"x.aptx", "6", "whole number of codeword groups (4 bytes each for aptX), not 6"},
        {"x.aptxhd", "8", "whole number of codeword groups (6 bytes each for aptX HD)"},
        {"x.aptx", "0", "--payload must be a number of bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.bytes);
        // No --hd is given, so the extension of the input decides which limit and group size
        // apply, although it comes after --payload.
        const std::string error = parse({"--payload", c.bytes, c.variant}).error;
        if (*c.error == 0) {
            EXPECT_TRUE(error.empty()) << error;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(CliOptions, TellsTheModeWhateverTheOrder) {
    using aptx_host::Mode;
    // The options that choose a mode stand before and after the others, so the result must not
    // depend on what has been parsed so far. For --version the plug-in must be kept in both
    // orders, as the version text names it.
    const struct {
        std::vector<std::string> args;
        Mode mode;
    } cases[] = {
        {{"x.aptx"}, Mode::raw_file},
        {{"demo", "-q"}, Mode::demo},
        {{"--version", "--plugin", "p.so"}, Mode::version},
        {{"--plugin", "p.so", "--version"}, Mode::version},
        {{"x.aptx", "-h"}, Mode::help},
    };
    for (const auto &c : cases) {
        const auto r = parse(c.args);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.options.mode, c.mode) << c.args.front();
        if (c.mode == Mode::version) {
            EXPECT_EQ(r.options.plugin, "p.so");
        }
    }
    // Only the content tells a capture, and then the raw stream's options are refused.
    aptx_host::Options capture = parse({"--rate", "48000", "x.log"}).options;
    aptx_host::Failure error;
    // parse accepted --rate for x.log; the refusal comes only when the input is settled as a
    // capture.
    EXPECT_FALSE(aptx_host::settle_input_kind(capture, true, error));
    EXPECT_EQ(error.exit_code, aptx_host::kExitUsage);
    EXPECT_EQ(error.message.rfind("--rate does not apply to a capture", 0), 0u) << error.message;
    EXPECT_NE(error.message.find("give --stream N with it"), std::string::npos) << error.message;
    // With --stream N, --rate names the rate of a stream found by content; the rest stay refused.
    aptx_host::Options one = parse({"--stream", "2", "--rate", "32000", "x.log"}).options;
    EXPECT_TRUE(aptx_host::settle_input_kind(one, true, error)) << error.message;
    // For a capture the rate goes to stream_rate, which applies to the chosen stream.
    EXPECT_EQ(one.stream_rate, 32000);
    // The same line with --hd added is refused, so --stream excuses --rate alone.
    aptx_host::Options hd = parse({"--stream", "2", "--rate", "32000", "--hd", "x.log"}).options;
    EXPECT_FALSE(aptx_host::settle_input_kind(hd, true, error));
    EXPECT_EQ(error.exit_code, aptx_host::kExitUsage);
    aptx_host::Options raw = parse({"--list", "x.aptx"}).options;
    EXPECT_FALSE(aptx_host::settle_input_kind(raw, false, error));
    EXPECT_NE(error.message.find("--list and --stream are for captures"), std::string::npos);
    aptx_host::Options listed = parse({"--list", "x.log"}).options;
    EXPECT_TRUE(aptx_host::settle_input_kind(listed, true, error)) << error.message;
    // Settling the input also sets the mode, so code that depends on Mode::capture has to run
    // after it.
    EXPECT_EQ(listed.mode, Mode::capture);
}

TEST(CliMessages, GivesASubHundredthTimeInMilliseconds) {
    // The samples count both channels, so the time is samples / 2 / rate: 882 gives 441 frames,
    // exactly 0.01 s, and stays in seconds. Anything shorter switches to milliseconds, as two
    // decimals of a second would show 36 frames as 0.00 s.
    const struct {
        uint64_t samples; // interleaved stereo
        int32_t rate;
        const char *text;
    } cases[] = {
        {88200, 44100, "1.00 s"},
        {882, 44100, "0.01 s"},  // 441 frames: exactly 10 ms
        {880, 44100, "9.98 ms"}, // 440 frames: 9.977 ms
        {72, 44100, "0.82 ms"},  // 36 frames: 0.816 ms
    };
    for (const auto &c : cases)
        EXPECT_EQ(aptx_host::seconds_of(c.samples, c.rate), c.text) << c.samples;
}

// The long options that a text names, "--" and letters up to the first other character.
std::set<std::string> long_options_in(const std::string &text) {
    std::set<std::string> names;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() && (islower(uint8_t(text[end])) || text[end] == '-'))
            ++end;
        // A bare "--", as in the end-of-options mark, has no letters after it and is not a name.
        if (end > at + 2) names.insert(text.substr(at, end - at));
        // The loop resumes at at + 2, which is then end. For "--gaps=drop" end is 6 and at becomes
        // 4, so the next search starts at the = sign.
        at = end - 2;
    }
    return names;
}

TEST(CliOptions, HelpAndTheManPageNameTheSameOptions) {
    std::string page = read_file(APTX_MAN_PAGE);
    // Stops with the path when the page cannot be read, rather than reporting each option as
    // missing from it.
    ASSERT_FALSE(page.empty()) << APTX_MAN_PAGE;
    // roff writes a minus as \-.
    for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at))
        page.erase(at, 1);
    const std::set<std::string> in_help = long_options_in(aptx_host::kUsage);
    // A floor on the count, so that the comparison cannot pass on two empty sets if the names stop
    // being recognised.
    EXPECT_GE(in_help.size(), 12u);
    EXPECT_EQ(long_options_in(page), in_help);
}

} // namespace

namespace {

// A terminal of 80 columns shows each line whole, the cursor's column left free.
TEST(CliOptions, HelpFitsEightyColumns) {
    const std::string help = aptx_host::kUsage;
    size_t lines = 0;
    for (size_t at = 0, end; at < help.size(); at = end + 1, ++lines) {
        // Each line, the last one included, must end with a line feed. Stopping on npos also keeps
        // the length below and the step to the next line meaningful.
        end = help.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the help ends with a line feed";
        EXPECT_LE(end - at, 79u) << help.substr(at, end - at);
    }
    EXPECT_GE(lines, 20u);
}

} // namespace

namespace {

using testing_aptx::Outcome;
using testing_aptx::run_shell;
using testing_aptx::ScratchDir;

// What bash completes for aptx-decode after `words`, the last being the word under the cursor.
std::string completed(const std::vector<std::string> &words) {
    // The words are put in single quotes for the shell, which keeps an empty last word as an
    // argument of its own. A word must not contain a single quote itself.
    std::string array;
    for (const std::string &w : words)
        array += " '" + w + "'";
    const ScratchDir dir;
    // bash -c takes the first argument after its script as $0, here the completion file, and the
    // rest as $@, the words. The variables that bash would set on a Tab are filled by hand: three
    // words give COMP_CWORD 2, the index of the last. The candidates are printed on one line,
    // joined by spaces.
    const Outcome r = run_shell(
        "",
        "bash -c 'source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _aptx_decode; "
        "echo \"${COMPREPLY[*]}\"' '" APTX_SOURCE_DIR "/host/cli/completion/aptx-decode.bash'" +
            array,
        dir);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

TEST(CliCompletion, KnowsTheValuesOfGapsAndRate) {
    // An empty last word means the cursor stands after a space, so all the values are offered. A
    // started word narrows them: "4" leaves the two rates that begin with it. The text is compared
    // whole, so the order of the candidates counts too.
    const struct {
        std::vector<std::string> words;
        const char *want;
    } cases[] = {
        {{"aptx-decode", "--gaps", ""}, "silence drop"},
        {{"aptx-decode", "--gaps", "d"}, "drop"},
        {{"aptx-decode", "-q", "--rate", ""}, "16000 32000 44100 48000"},
        {{"aptx-decode", "--rate", "4"}, "44100 48000"},
        {{"aptx-decode", "--ra"}, "--rate --raw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.back());
        EXPECT_EQ(completed(c.words), c.want);
    }
}

// Every long option of the help, and no other.
TEST(CliCompletion, OffersTheLongOptionsThatTheHelpNames) {
    // "--" is a prefix of each long option, so this asks for the full list. It is compared as a
    // set, so here the order does not matter.
    const std::string words = completed({"aptx-decode", "--"});
    EXPECT_EQ(long_options_in(words), long_options_in(aptx_host::kUsage)) << words;
}

} // namespace
