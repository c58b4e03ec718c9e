// What the Windows test programs share: the paths given on the command line, the Linux build's
// fixtures, the check of a file's version resource, and a WAV file's samples.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fixture_io.h"
#include "wav_reading.h"

extern std::string plugin_path, fixture_dir, decoder_exe;

testing_aptx::Fixture load_fixture(const char *name);

// What Explorer shows under Properties, Details: the project's version and names.
void expect_version_resource(const std::string &file, const char *original, const char *internal);

// Where a WAV file's data chunk starts (aptx-decode's header holds a JUNK chunk before fmt, as
// ffmpeg -rf64 auto writes it), and its samples, to the end of the file.
using testing_aptx::wav_data_at;
inline std::vector<int16_t> wav_samples(const std::vector<uint8_t> &wav) {
    return testing_aptx::samples_of(wav, wav_data_at(wav));
}
