// Every report that aptx-decode writes to standard output checks its own writing, as coreutils'
// close_stdout does: a full device or a closed descriptor fails the run with exit 3 and one line,
// never exit 0 with the report lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "a2dp_scenario.h"
#include "cli_fixture.h"

namespace {

using namespace testing_aptx;

size_t lines_with(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        n += text.substr(at, end - at).find(word) != std::string::npos;
        at = end + 1;
    }
    return n;
}

class CliStandardOutput : public MusicInput {};

TEST_F(CliStandardOutput, FailsWithOneLineWhenAReportCannotBeWritten) {
    ScratchDir dir;
    prepare(dir);
    write_file(dir / "call.btsnoop", one_link(CaptureWriter::kH4, false, 40).writer().bytes());
    const struct {
        const char *what, *command;
    } reports[] = {
        {"the table", "$D -q --list call.btsnoop"},
        {"the table of a decode", "$D call.btsnoop"},
        {"a capture's JSON", "$D -q --json --list call.btsnoop"},
        {"a raw file's JSON", "$D -q --json in.aptx -o out.wav"},
        {"the audio", "$D -q in.aptx -o -"},
        {"the raw audio", "$D -q --raw in.aptx -o -"},
        {"the events", "$D -q --list --events - call.btsnoop"},
        {"the usage", "$D --help"},
    };
    const struct {
        const char *redirect, *error; // strerror's words for what the write meets
    } targets[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const auto &r : reports) {
        SCOPED_TRACE(r.what);
        // Written whole where it can be: the check fails only on a real loss.
        const Outcome fine = run_in(dir, std::string(r.command) + " >report");
        EXPECT_EQ(fine.code, 0) << fine.err;
        EXPECT_FALSE(read_file(dir / "report").empty());
        for (const auto &t : targets) {
            SCOPED_TRACE(t.redirect);
            const Outcome lost = run_in(dir, std::string(r.command) + " " + t.redirect);
            EXPECT_EQ(lost.code, 3) << lost.err;
            EXPECT_EQ(lines_with(lost.err, t.error), 1u) << lost.err;
            // Nothing this run opened took the closed descriptor's place: the audio is whole.
            for (const char *file : {"out.wav", "call-1-aptx-44100.wav"}) {
                const std::string wav = read_file(dir / file);
                if (!wav.empty()) {
                    EXPECT_EQ(le32_at(wav, 4), wav.size() - 8) << file;
                }
                remove((dir / file).c_str());
            }
        }
    }
}

} // namespace
