// How wide a report on standard output may be: COLUMNS where it is set (as ls and ffprobe take
// it), else the terminal's width where standard output is one, else no limit (a pipe or a file).
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <optional>

namespace aptx_host {

std::optional<size_t> output_width(FILE *stream);

} // namespace aptx_host
