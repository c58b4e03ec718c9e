// aptx-decode's --json document as the tests read it: one shape for every input, its captures
// under "captures".
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace testing_aptx {

// The document's captures; throws, and so fails the test, on anything but the document.
inline nlohmann::json captures_of(const std::string &out) {
    const nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_TRUE(j.at("schema_version").is_number_integer()) << out.substr(0, 200);
    EXPECT_EQ(j.at("program"), "aptx-decode");
    return j.at("captures");
}

// The one capture of a plain capture's or a raw file's document.
inline nlohmann::json only_capture(const std::string &out) {
    const nlohmann::json captures = captures_of(out);
    EXPECT_EQ(captures.size(), 1u);
    return captures.at(0);
}

} // namespace testing_aptx
