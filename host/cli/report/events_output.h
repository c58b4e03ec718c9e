// --events FILE: every stream's events as JSON Lines, written as the audio is (a regular file
// through a temporary one beside it, never the input), or to standard output for "-".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "output/file_identity.h"
#include "report/stream_report.h"

namespace aptx_host {

// kExitOk, or kExitOutput once the failure is said on standard error. Nothing is written where
// --events was not given.
int write_events(const Options &options, const std::optional<FileId> &input,
                 const std::vector<InputReport> &reports);

} // namespace aptx_host
