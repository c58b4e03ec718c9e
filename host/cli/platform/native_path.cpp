/*
 * Converts file names, arguments and error texts between UTF-8 and the system's own form, with one
 * set of definitions for Windows and one for other systems. On Windows, opening and removing files
 * pass names through to_wide, while arguments and error texts come back through to_utf8.
 * prepare_console saves the console's code pages in two variables that restore_console reads.
 * normalise_path has one body for both, differing only in its separators.
 */
#include "platform/native_path.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#endif

namespace aptx_host {

#if defined(_WIN32)

std::wstring to_wide(const std::string &utf8) {
    // A length of -1 makes the count include the terminating null: "ab" gives 3, and the resize
    // below drops it again. 0 means the conversion failed, which yields an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    wide.resize(size_t(n - 1));
    return wide;
}

std::string to_utf8(const wchar_t *wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(size_t(n - 1));
    return utf8;
}

std::string describe_windows_error(unsigned long code) {
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it has to be released with LocalFree. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, as there are no arguments to fill them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? to_utf8(text) : std::string();
    if (text != nullptr) LocalFree(text);
    // The system's text ends in a full stop and a line break; the number goes after it.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    const std::string number = "Windows error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

std::vector<std::string> command_line_arguments(int argc, char **argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    // If the command line cannot be split, `argv` is used as it came.
    if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
    for (int i = 1; i < count; ++i)
        args.push_back(to_utf8(wide[i]));
    // The array and its strings are one block, so a single call frees both.
    LocalFree(wide);
    return args;
}

namespace {
// The console's code pages belong to it, not to this run: they go back as they were at the end.
UINT console_output_page = 0, console_input_page = 0;
} // namespace

void restore_console() {
    // 0 means no page was saved, so a call before prepare_console changes nothing.
    if (console_output_page != 0) SetConsoleOutputCP(console_output_page);
    if (console_input_page != 0) SetConsoleCP(console_input_page);
}

void prepare_console() {
    console_output_page = GetConsoleOutputCP(); // 0 without a console: nothing to change
    console_input_page = GetConsoleCP();
    if (console_output_page == 0) return;
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    atexit(restore_console);
}

FILE *open_file(const std::string &path, const char *mode) {
    return _wfopen(to_wide(path).c_str(), to_wide(mode).c_str());
}

bool remove_file(const std::string &path) { return DeleteFileW(to_wide(path).c_str()) != 0; }

#else

std::vector<std::string> command_line_arguments(int argc, char **argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_console() {}

void restore_console() {}

FILE *open_file(const std::string &path, const char *mode) { return fopen(path.c_str(), mode); }

bool remove_file(const std::string &path) { return remove(path.c_str()) == 0; }

#endif

std::string normalise_path(const std::string &path) {
#if defined(_WIN32)
    const char *separators = "/\\";
    const char separator = '\\';
#else
    const char *separators = "/";
    const char separator = '/';
#endif
    // A leading separator, or a drive such as "C:" with one, stays as it is.
    size_t root_end = 0;
    if (path.size() >= 2 && path[1] == ':') root_end = 2;
    const bool absolute = root_end < path.size() && strchr(separators, path[root_end]) != nullptr;
    std::string root = path.substr(0, root_end) + (absolute ? std::string(1, separator) : "");
    std::vector<std::string> parts;
    size_t at = root_end;
    // `at` may equal the size: that pass sees an empty part, and end + 1 then ends the loop.
    while (at <= path.size()) {
        const size_t end = std::min(path.find_first_of(separators, at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            // ".." cancels the name before it, but never a kept "..": "a/../../b" becomes "../b".
            // Under an absolute root it is dropped, so "/../b" becomes "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part); // above where a relative path starts: kept
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = root;
    // The root already carries its separator, so one goes only between parts.
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : std::string(1, separator)) + parts[i];
    // Everything may cancel out, as in "a/..", which gives ".".
    return out.empty() ? "." : out;
}

} // namespace aptx_host
