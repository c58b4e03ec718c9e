// The captures of aptx-decode's --json report, whatever the report's outer shape: one capture's
// object, an archive's array of them, or an object that holds them under "captures".
#pragma once

#include <nlohmann/json.hpp>

namespace testing_aptx {

inline nlohmann::json captures_of(const nlohmann::json &report) {
    if (report.is_array()) return report;
    if (report.is_object() && report.contains("captures")) return report["captures"];
    return nlohmann::json::array({report});
}

} // namespace testing_aptx
