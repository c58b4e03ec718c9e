// The jobs of aptx-decode. Each returns the process exit code and prints its own messages.
#pragma once

#include <string>

#include "failure.h"
#include "options.h"

namespace aptx_host {

class InputSource;

int decode_file(const Options &options, InputSource &input);
int decode_capture(const Options &options, InputSource &input);
int run_demo(const Options &options);
int print_version(const Options &options);

// Loads the plug-in named by the options, or the default one; prints the error itself.
bool load_plugin_for(const Options &options, struct Plugin &plugin);

// "aptx-decode: " and the message, on standard error.
void complain(const std::string &message);

// "1 payload", "2 payloads".
std::string count_of(uint64_t n, const char *singular, const char *plural);

} // namespace aptx_host
