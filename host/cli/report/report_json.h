// The reports as JSON, for scripts and test labs: the same records that the table prints, every
// text made valid UTF-8 first, whatever bytes a file or member name holds. One shape for every
// input: an object with the schema's version, the tool's, and its captures (a raw file is a
// capture of one stream), so that `jq '.captures[].streams[]'` works on any of them.
#pragma once

#include <string>
#include <vector>

#include "report/stream_report.h"

namespace aptx_host {

// Raised whenever a field changes meaning or goes; a new field leaves it as it is.
inline constexpr int kJsonSchemaVersion = 2;

// The document --json prints, indented, with a line feed at the end.
std::string reports_json(const std::vector<InputReport> &reports);

// Every stream's events, one JSON object a line (JSON Lines, as tshark -T ek prints packets).
std::string events_json_lines(const InputReport &report);

} // namespace aptx_host
