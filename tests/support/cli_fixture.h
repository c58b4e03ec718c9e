// A test of aptx-decode run in a scratch folder of its own. Needs APTX_DECODE_PATH.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shell.h"

namespace testing_aptx {

class InScratchFolder : public ::testing::Test {
  protected:
    // `command` as one group in the folder, so that `&` and `;` in it stay there; $D is
    // aptx-decode.
    Outcome run(const std::string &command) const {
        return run_shell(APTX_DECODE_PATH, "cd '" + dir_.path() + "' && { " + command + "; }",
                         dir_);
    }
    ScratchDir dir_;
};

} // namespace testing_aptx
