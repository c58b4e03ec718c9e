// A test of aptx-decode run in a scratch folder of its own. Needs APTX_DECODE_PATH.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aptx_stream.h"
#include "plugin_decode.h"
#include "scratch_folder.h"
#include "shell.h"

namespace testing_aptx {

// `command` as one group in `dir`, so that `&` and `;` in it stay there; $D is aptx-decode.
inline Outcome run_in(const ScratchDir &dir, const std::string &command) {
    return run_shell(APTX_DECODE_PATH, "cd '" + dir.path() + "' && { " + command + "; }", dir);
}

class InScratchFolder : public ScratchFolder {
  protected:
    Outcome run(const std::string &command) const { return run_in(dir_, command); }
};

// Four seconds of aptX music at 44.1 kHz, and what the plug-in makes of it in 660-byte payloads,
// for tests that run aptx-decode on it in folders of their own.
class MusicInput : public ::testing::Test {
  protected:
    void SetUp() override {
        groups_ = encode(make_signal(Signal::music, 176400, 44100, 7), false);
        want_ = plugin_decode(groups_, false, 44100, 660);
    }
    // A folder of its own holding the input, in.aptx.
    void prepare(const ScratchDir &dir) const { write_file(dir / "in.aptx", groups_); }

    std::vector<uint8_t> groups_;
    std::vector<int16_t> want_;
};

} // namespace testing_aptx
