// How aptx-decode reports a failure, everywhere in the tool: a function that can fail returns
// bool and, on false, fills a Failure with the process's exit code and a message for the user.
#pragma once

#include <string>

namespace aptx_host {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInput = 2,
    kExitOutput = 3,
    kExitPlugin = 4,
    kExitRefused = 5
};

struct Failure {
    int exit_code = kExitOk;
    std::string message; // one line, without the "aptx-decode: " prefix
};

} // namespace aptx_host
