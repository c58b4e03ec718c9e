// What the Windows test programs share: the paths given on the command line, the Linux build's
// fixtures, and the check of a file's version resource.
#pragma once

#include <string>

#include "fixture_io.h"

extern std::string plugin_path, fixture_dir, decoder_exe;

testing_aptx::Fixture load_fixture(const char *name);

// What Explorer shows under Properties, Details: the project's version and names.
void expect_version_resource(const std::string &file, const char *original, const char *internal);
