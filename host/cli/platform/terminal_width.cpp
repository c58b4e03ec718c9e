/*
 * Finds a column count for a report, asking the environment before the terminal; an empty result
 * from both means no width is known.
 */
#include "platform/terminal_width.h"

#include <stdlib.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace aptx_host {
namespace {

std::optional<size_t> columns_variable() {
    const char *text = getenv("COLUMNS");
    if (text == nullptr || *text == '\0') return std::nullopt;
    char *end = nullptr;
    const unsigned long n = strtoul(text, &end, 10);
    // The whole text must be a number: "80x" stops at the x and is rejected, as is "0".
    if (*end != '\0' || n == 0) return std::nullopt; // not a width: as if unset
    return size_t(n);
}

std::optional<size_t> terminal_columns(FILE *stream) {
#ifdef _WIN32
    if (_isatty(_fileno(stream)) == 0) return std::nullopt;
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = HANDLE(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(h, &info)) return std::nullopt;
    // Both window edges are inclusive: 0 to 79 is 80 columns.
    return size_t(info.srWindow.Right - info.srWindow.Left + 1);
#else
    if (isatty(fileno(stream)) == 0) return std::nullopt;
    struct winsize size;
    // A terminal can report 0 columns when its size was never set, which counts as unknown.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size_t(size.ws_col);
#endif
}

} // namespace

std::optional<size_t> output_width(FILE *stream) {
    if (const std::optional<size_t> columns = columns_variable()) return columns;
    return terminal_columns(stream);
}

} // namespace aptx_host
