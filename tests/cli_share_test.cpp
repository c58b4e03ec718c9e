// How much of an input must decode for a run to pass: half of the audio that its bytes imply.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "aptx_stream.h"
#include "cli_fixture.h"
#include "shell.h"

namespace {

using namespace testing_aptx;

using CliShare = InScratchFolder;

// A clean stretch long enough to pass for the stream, then noise, which never decodes: the run
// fails or not by the share of its input that is clean.
TEST_F(CliShare, FailsOrPassesARunByTheShareThatDecodes) {
    const struct {
        bool hd;
        double clean; // share of the input's bytes
        int code;
    } cases[] = {{false, 0.3, 2}, {true, 0.3, 2}, {false, 0.7, 0}};
    const size_t total = 1200000; // whole groups of either variant
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.hd ? "aptX HD, " : "aptX, ") + std::to_string(c.clean));
        // Four stereo frames to a codeword group.
        const size_t frames = size_t(c.clean * double(total)) / group_bytes(c.hd) * 4;
        std::vector<uint8_t> bytes =
            encode(make_signal(aptx_host::Signal::music, frames, 44100, 12), c.hd);
        const size_t clean = bytes.size();
        ASSERT_LT(clean, total);
        std::mt19937 rng(13);
        for (size_t i = clean; i < total; ++i)
            bytes.push_back(uint8_t(rng()));
        write_file(dir_ / "in.bin", bytes);
        const Outcome r = run("$D -q " + std::string(c.hd ? "--hd " : "") + "in.bin -o out.wav");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(exists(dir_ / "out.wav"));
        EXPECT_NE(r.err.find("lost to resynchronisation"), std::string::npos) << r.err;
        const size_t only = r.err.find(": only ");
        EXPECT_EQ(only != std::string::npos, c.code != 0) << r.err;
        if (only != std::string::npos) {
            const double share = atof(r.err.c_str() + only + 7) / 100;
            EXPECT_NEAR(share, double(clean) / double(total), 0.03) << r.err;
        }
        remove((dir_ / "out.wav").c_str());
    }
}

} // namespace
