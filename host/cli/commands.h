// The two jobs of aptx-decode. Each returns the process exit code and prints its own messages.
#pragma once

#include "options.h"

namespace aptx_host {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInput = 2,
    kExitOutput = 3,
    kExitPlugin = 4,
    kExitRefused = 5
};

int decode_file(const Options &options);
int decode_capture(const Options &options);
bool is_capture_file(const std::string &path);
int run_demo(const Options &options);

// Loads the plug-in named by the options, or the default one; prints the error itself.
bool load_plugin_for(const Options &options, struct Plugin &plugin);

} // namespace aptx_host
