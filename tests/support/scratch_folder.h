// A test in a scratch folder of its own, and the shell commands it runs there to make its files.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "shell.h"

namespace testing_aptx {

class ScratchFolder : public ::testing::Test {
  protected:
    // `command` run as one group in the scratch folder; the test fails where it does.
    void sh(const std::string &command) const {
        const int status = system(("cd '" + dir_.path() + "' && { " + command + "; }").c_str());
        ASSERT_EQ(status, 0) << command;
    }
    std::vector<uint8_t> bytes_of(const std::string &name) const {
        const std::string s = read_file(dir_ / name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    ScratchDir dir_;
};

} // namespace testing_aptx
