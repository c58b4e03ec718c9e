// How aptx-decode names files: extensions, and the names it prints for "-".
#pragma once

#include <string>

namespace aptx_host {

// The extension of the last part of `path`, lower case (".aptxhd"), or "".
std::string lowercase_extension(const std::string &path);

// INPUT with its extension replaced by `extension` (".wav").
std::string replace_extension(const std::string &path, const std::string &extension);

// The last part of `path`.
std::string base_name(const std::string &path);

// "standard input" for "-", else the path itself.
std::string input_name(const std::string &path);
std::string output_name(const std::string &path);

} // namespace aptx_host
