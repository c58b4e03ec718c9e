// File names as the tool holds them, UTF-8 everywhere, and as the system takes them: on Windows
// every name goes through the wide-character calls, so that names outside the ANSI code page
// open, and the console prints them as they are.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

namespace aptx_host {

// The program's arguments, less its name, in UTF-8: on Windows read again as UTF-16 from the
// command line, since `argv` has already lost what the ANSI code page cannot hold.
std::vector<std::string> command_line_arguments(int argc, char **argv);

// On Windows, a console that shows UTF-8 as text until the run ends; elsewhere nothing to do.
void prepare_console();
// The console's code pages as they were before; safe to call at any time, on any thread.
void restore_console();

FILE *open_file(const std::string &path, const char *mode);
bool remove_file(const std::string &path);

// `path` with "." parts, repeated separators and "name/.." pairs taken out, by its text alone.
// Only for paths known to hold no symbolic link before a "..", such as the program's own folder.
std::string normalise_path(const std::string &path);

#if defined(_WIN32)
std::wstring to_wide(const std::string &utf8);
std::string to_utf8(const wchar_t *wide);
// The system's own text for an error code, one line, with the number after it.
std::string describe_windows_error(unsigned long code);
#endif

} // namespace aptx_host
