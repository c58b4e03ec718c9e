// The reports as JSON, for scripts and test labs: the same records that the table prints, every
// text made valid UTF-8 first, whatever bytes a file or member name holds.
#pragma once

#include <string>
#include <vector>

#include "stream_report.h"

namespace aptx_host {

// One input's object, as --json prints it, indented, with a line feed at the end.
std::string report_json(const InputReport &report);

// An archive's captures: an array of their objects.
std::string reports_json(const std::vector<InputReport> &reports);

} // namespace aptx_host
