// The picture of any span stays small: a clock that runs wild (a step of 2^62 microseconds, a
// stray stamp as far, the fuzz corpus's captures) gives a few ticks per axis, an SVG under 5 MB
// and a run under 100 MB of memory, the peak measured by the kernel for each run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "cli_fixture.h"
#include "plot/plot_svg.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

// Peak resident memory of one run; under AddressSanitizer its shadow memory is the most of it,
// so there the bound is the sanitizer's.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMostKib = 4L * 1024 * 1024;
#else
constexpr long kMostKib = 100 * 1024;
#endif
constexpr size_t kMostSvg = 5 * 1000 * 1000; // bytes of one picture

// Runs aptx-decode with `args` in `dir`; its exit code and peak resident memory in KiB.
std::pair<int, long> run_measured(const std::vector<std::string> &args, const std::string &dir) {
    std::vector<std::string> argv = {APTX_DECODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, dir);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// The SVG files in `dir`, and their sizes.
std::vector<std::pair<std::string, size_t>> pictures(const std::string &dir) {
    std::vector<std::pair<std::string, size_t>> out;
    for (const std::string &name : listing(dir)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0)
            out.push_back({name, read_file(dir + "/" + name).size()});
    }
    return out;
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class PlotBounds : public ::testing::Test {
  protected:
    ScratchDir dir_;
};

TEST_F(PlotBounds, KeepsAWildClockToAFewTicksAndTheStreamsAudio) {
    constexpr int64_t kWild = int64_t(1) << 62;
    const struct {
        const char *what;
        bool hd;
        std::map<size_t, int64_t> steps, strays;
        std::optional<size_t> capture_from = std::nullopt;
    } rows[] = {
        {"a step of 2^62 us, no RTP", false, {{100, kWild}}, {}},
        {"a step of 2^62 us with RTP", true, {{100, kWild}}, {}},
        {"a step of 2^62 us, found by content", false, {{100, kWild}}, {}, 1},
        {"a stray stamp 2^62 us late", false, {}, {{100, kWild}}},
        {"steps ahead and back", false, {{100, kWild}, {200, -kWild / 2}}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const int rate = row.hd ? 48000 : 44100;
        Link link{.hd = row.hd, .rate = rate};
        link.pacing = {rate, 2, 5};
        link.clock_steps = row.steps;
        link.stray_stamps = row.strays;
        link.capture_from = row.capture_from;
        const A2dpCapture c = one_stream(CaptureWriter::kH4, link, 5);
        write_file(dir_ / "call.btsnoop", c.writer().bytes());
        const auto [code, kib] = run_measured({"-q", "--plot", "call.btsnoop"}, dir_.path());
        EXPECT_EQ(code, 0) << read_file(dir_ / ".stderr");
        EXPECT_LT(kib, kMostKib);
        const auto svgs = pictures(dir_.path());
        ASSERT_EQ(svgs.size(), 1u);
        EXPECT_LT(svgs[0].second, kMostSvg);
        const std::string svg = read_file(dir_ / svgs[0].first);
        // A few ticks on each scale, whatever the span.
        EXPECT_LE(occurrences(svg, "class=\"clock\""), 24u);
        EXPECT_LE(occurrences(svg, "fill=\"#555\" text-anchor=\"middle\""), 24u);
        // Five seconds of audio, drawn as such: not 2^62 us of clock.
        const size_t at = svg.find("data-seconds-per-pixel=\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_LT(strtod(svg.c_str() + at + 24, nullptr) * 900, 5 + 60.0);
        for (const auto &[name, size] : svgs)
            remove((dir_ / name).c_str());
    }
}

TEST_F(PlotBounds, ReplaysTheFuzzCorpusWithinItsBounds) {
    const std::string corpus = std::string(APTX_SOURCE_DIR) + "/fuzz/corpus/capture";
    size_t inputs = 0, drawn = 0;
    long most = 0;
    for (const std::string &name : listing(corpus)) {
        SCOPED_TRACE(name);
        ScratchDir out;
        const auto [code, kib] =
            run_measured({"-q", "--plot", "-o", out.path(), corpus + "/" + name}, out.path());
        ++inputs;
        EXPECT_LT(code, 128) << "ended by a signal";
        EXPECT_LT(kib, kMostKib);
        most = std::max(most, kib);
        for (const auto &[svg, size] : pictures(out.path())) {
            EXPECT_LT(size, kMostSvg) << svg;
            ++drawn;
            remove((out / svg).c_str());
        }
        for (const std::string &left : listing(out.path()))
            remove((out / left).c_str());
    }
    EXPECT_GT(inputs, 100u);
    EXPECT_GT(drawn, 10u); // the corpus holds streams that decode, so pictures were drawn
    printf("%zu inputs, %zu pictures, peak %ld KiB\n", inputs, drawn, most);
}

} // namespace

namespace {

// The time axis alone, for spans from a second to 2^62 microseconds: a few ticks on each scale.
TEST(PlotAxis, HasAFewTicksForAnySpan) {
    for (const double span : {1.0, 3600.0, 86400.0 * 30, 86400.0 * 3650, 4.6e12}) {
        SCOPED_TRACE(span);
        aptx_host::StreamPlot plot(44100);
        plot.set_payload_seconds(0.015);
        plot.packet(0);
        plot.packet(span);
        aptx_host::PlotSummary summary;
        summary.timed = true;
        summary.start_us = 1765000000000000ull;
        summary.end_us = summary.start_us + uint64_t(span * 1e6);
        const std::string svg = render_svg(plot, {"span", 1, "aptX", 44100, "a > b"}, summary);
        const size_t clock = occurrences(svg, "class=\"clock\"");
        const size_t seconds = occurrences(svg, "fill=\"#555\" text-anchor=\"middle\"");
        EXPECT_GE(clock, 2u);
        EXPECT_LE(clock, 24u);
        EXPECT_GE(seconds, 2u);
        EXPECT_LE(seconds, 24u);
        EXPECT_LT(svg.size(), 100u * 1000);
    }
}

} // namespace
