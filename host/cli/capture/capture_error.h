// Why a capture cannot be read, or read no further. The capture library knows nothing of the
// tool around it: the tool takes this as a failure of its input, with the input's exit code.
#pragma once

#include <string>
#include <utility>

namespace aptx_host {

struct CaptureError {
    bool failed = false;
    std::string message; // one line, as the user reads it
};

// Fills `error` with `message`; false, for a reader to return.
inline bool capture_failure(CaptureError &error, std::string message) {
    error = CaptureError{true, std::move(message)};
    return false;
}

} // namespace aptx_host
