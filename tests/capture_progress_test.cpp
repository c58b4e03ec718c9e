// The progress bar on captures: on standard error when that is a terminal (here a pseudo-terminal
// from script(1)), with the bytes read, the time taken and, past a second, an estimate;
// --progress and --no-progress set it apart from -q.
#include <gtest/gtest.h>

#include <string>

#include "a2dp_scenario.h"
#include "cli_fixture.h"
#include "decode/progress.h"
#include "packed_fixture.h"

namespace {

using namespace testing_aptx;

class CaptureProgress : public InScratchFolder {
  protected:
    void SetUp() override {
        if (!have_tool("script")) GTEST_SKIP() << "no script (util-linux)";
        // Over a MiB: 16 s of aptX HD at 48 kHz, 72 kB of codeword groups a second.
        Link link{.hd = true, .rate = 48000};
        write_file(dir_ / "long.btsnoop",
                   one_stream(CaptureWriter::kH4, link, 16).writer().bytes());
    }
    // What a terminal on standard error shows of `options`, standard output left out.
    std::string on_terminal(const std::string &options) const {
        const Outcome r =
            run("script -qec \"$D --list " + options + " long.btsnoop >/dev/null\" /dev/null");
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return r.out;
    }
};

TEST_F(CaptureProgress, ShowsOnATerminalUnlessQuietOrTurnedOff) {
    const struct {
        const char *options;
        bool shown;
    } cases[] = {
        {"", true},
        {"-q", false},
        {"-q --progress", true},
        {"--no-progress", false},
        {"--no-progress --progress", true}, // the last one given
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string shown = on_terminal(c.options);
        const size_t bar = shown.find("\r[");
        EXPECT_EQ(bar != std::string::npos, c.shown) << shown;
        if (!c.shown) continue;
        // "[####   ]  50% 1.4 MB, 0:00": the share, the bytes read, the time taken; then the
        // line is cleared for what follows.
        EXPECT_NE(shown.find("% ", bar), std::string::npos) << shown;
        EXPECT_NE(shown.find(" MB, 0:0", bar), std::string::npos) << shown;
        EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << shown;
    }
}

TEST_F(CaptureProgress, StaysOffWhereStandardErrorIsNoTerminal) {
    const Outcome r = run("$D --list --progress long.btsnoop");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

TEST(ProgressClock, WritesMinutesAndHours) {
    const struct {
        double seconds;
        const char *text;
    } cases[] = {{0, "0:00"}, {59.4, "0:59"}, {59.6, "1:00"}, {65, "1:05"}, {3723, "1:02:03"}};
    for (const auto &c : cases) {
        char text[32];
        EXPECT_STREQ(aptx_host::clock_text(c.seconds, text), c.text) << c.seconds;
    }
}

} // namespace
