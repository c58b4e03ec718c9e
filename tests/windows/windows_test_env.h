// What the Windows test programs share: the paths given on the command line, the Linux build's
// fixtures, the check of a file's version resource, and a WAV file's samples.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fixture_io.h"

extern std::string plugin_path, fixture_dir, decoder_exe;

testing_aptx::Fixture load_fixture(const char *name);

// What Explorer shows under Properties, Details: the project's version and names.
void expect_version_resource(const std::string &file, const char *original, const char *internal);

// Where a WAV file's data chunk starts, found by walking its chunks (aptx-decode's header holds
// a JUNK chunk before fmt, as ffmpeg -rf64 auto writes it); the file's size where it has none.
size_t wav_data_at(const std::vector<uint8_t> &wav);

// The 16-bit samples of a WAV file's data chunk, to the end of the file.
std::vector<int16_t> wav_samples(const std::vector<uint8_t> &wav);
