// Loads the plug-in as the host does: by path, its four functions found by name.
#pragma once

#include <string>

#include "aptx_plugin.h"

namespace aptx_host {

struct Plugin {
    void *handle = nullptr;
    codec_info (*init)(void) = nullptr;
    stream_open_result (*new_codec_stream)(void *, const stream_config *) = nullptr;
    codec_decode_fn codec_decode = nullptr;
    codec_deinit_fn codec_deinit = nullptr;
};

// False with `error` set when the file cannot be loaded or lacks one of the functions.
bool load_plugin(const std::string &path, Plugin &plugin, std::string &error);
void unload_plugin(Plugin &plugin);

// The plug-in beside the running program (a build tree), or where an installed tree keeps it
// relative to the program.
std::string default_plugin_path();

// The version that the plug-in file carries (its version resource on Windows, the mark its build
// recorded elsewhere); empty when it carries none.
std::string plugin_version(const std::string &path);

} // namespace aptx_host
