/*
 * Finds the plug-in library, loads it and looks up its four functions by name, with one branch for
 * Windows and one for systems with dlopen. default_plugin_path picks the file, load_plugin fills a
 * Plugin, and unload_plugin releases it and clears its pointers, which may be called only in
 * between. Lack of memory is thrown as std::bad_alloc where it is recognised, while other load
 * failures come back as false with a message. plugin_version reads the version from the file
 * without running its code.
 */
#include "decode/plugin_loader.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include "platform/native_path.h"

#ifndef APTX_PLUGIN_SEARCH
// default_plugin_path puts the program's folder in place of this leading word, so by default the
// installed place is the program's own folder.
#define APTX_PLUGIN_SEARCH "$ORIGIN"
#endif

namespace aptx_host {
namespace {

#if defined(_WIN32)
constexpr const char *kPluginFile = "aptx.dll";

void *find(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
constexpr const char *kPluginFile = "aptx.so";

void *find(void *handle, const char *name) { return dlsym(handle, name); }
#endif

template <typename Fn> bool bind(void *handle, const char *name, Fn &out, std::string &missing) {
    out = reinterpret_cast<Fn>(find(handle, name));
    // Adds to a list instead of stopping, so that one message can name several absent functions,
    // such as "init, codec_decode".
    if (out == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
    return out != nullptr;
}

} // namespace

bool load_plugin(const std::string &path, Plugin &plugin, std::string &error) {
#if defined(_WIN32)
    // The whole path, so that the message names the file that was tried, not one the search
    // order might have found instead.
    const std::wstring wide = to_wide(path);
    wchar_t full[32768];
    const DWORD length = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
    // A length of 32768 or more means that the buffer was too small to hold the path; the path as
    // given is then tried.
    const std::wstring tried = length > 0 && length < 32768 ? std::wstring(full, length) : wide;
    plugin.handle = LoadLibraryW(tried.c_str());
    if (plugin.handle == nullptr) {
        // Read at once, as a later system call could overwrite the code.
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) throw std::bad_alloc();
        error =
            to_utf8(tried.c_str()) + ": cannot load the plug-in: " + describe_windows_error(code);
        return false;
    }
#else
    // RTLD_NOW makes unresolved functions fail here rather than at a later call, and RTLD_LOCAL
    // keeps the plug-in's symbols from serving libraries loaded after it.
    plugin.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin.handle == nullptr) {
        // Fetched once and kept, because dlerror clears its message when read.
        const char *why = dlerror();
        // The loader maps the file's segments: failing that is a lack of memory, not a bad file.
        if (why != nullptr && (strstr(why, "failed to map segment") != nullptr ||
                               strstr(why, "Cannot allocate memory") != nullptr))
            throw std::bad_alloc();
        error = path + ": cannot load the plug-in: " + (why ? why : "unknown error");
        return false;
    }
#endif
    std::string missing;
    bind(plugin.handle, "init", plugin.init, missing);
    bind(plugin.handle, "new_codec_stream", plugin.new_codec_stream, missing);
    bind(plugin.handle, "codec_decode", plugin.codec_decode, missing);
    bind(plugin.handle, "codec_deinit", plugin.codec_deinit, missing);
    if (!missing.empty()) {
        error = path + ": not an aptX plug-in: it lacks " + missing;
        unload_plugin(plugin);
        return false;
    }
    return true;
}

void unload_plugin(Plugin &plugin) {
    if (plugin.handle == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(plugin.handle));
#else
    dlclose(plugin.handle);
#endif
    plugin = Plugin{};
}

std::string default_plugin_path() {
    std::string self;
#if defined(_WIN32)
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    if (n > 0 && n < 32768) self = to_utf8(buffer);
    const char separator = '\\';
#else
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink writes no terminator, and a full buffer may hold a cut path, so that result is not
    // used. An empty self leads to "." as the folder below.
    if (n > 0 && size_t(n) < sizeof buffer) self.assign(buffer, size_t(n));
    const char separator = '/';
#endif
    const size_t slash = self.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    const std::string beside = dir + separator + kPluginFile;
    std::string installed = APTX_PLUGIN_SEARCH;
    // The 7 skips the word itself: "$ORIGIN/../lib" with a program in /opt/app/bin becomes
    // /opt/app/bin/../lib, and /opt/app/lib once normalised.
    if (installed.rfind("$ORIGIN", 0) == 0) installed = dir + installed.substr(7);
    // The program's own folder holds no link (the system resolved them), so "bin/../lib" is
    // "lib" by its text, and is shown so.
    installed = normalise_path(installed + separator + kPluginFile);
    if (FILE *f = open_file(beside, "rb")) {
        fclose(f);
        return beside;
    }
    FILE *f = open_file(installed, "rb");
    if (f == nullptr) return beside; // neither: name the first place looked
    fclose(f);
    return installed;
}

std::string plugin_version(const std::string &path) {
#if defined(_WIN32)
    DWORD ignored = 0;
    const std::wstring wide = to_wide(path);
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    if (size == 0) return "";
    std::vector<char> info(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, info.data())) return "";
    wchar_t *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileVersion",
                        reinterpret_cast<void **>(&value), &length) ||
        value == nullptr)
        return "";
    return to_utf8(std::wstring(value, wcsnlen(value, length)).c_str());
#else
    FILE *f = open_file(path, "rb");
    if (f == nullptr) return "";
    std::vector<char> bytes;
    char buffer[1 << 16];
    size_t n;
    // Gathering stops once 64 MiB are held, which bounds the memory used for a huge file; a mark
    // further in is not found.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < (64u << 20))
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    static const char kMark[] = "aptx-plugin-version ";
    // The terminator of kMark is left out of the search, since in the file the version follows the
    // mark directly and ends at its own null byte.
    const auto at = std::search(bytes.begin(), bytes.end(), kMark, kMark + sizeof kMark - 1);
    if (at == bytes.end()) return "";
    const auto start = at + long(sizeof kMark - 1);
    return std::string(start, std::find(start, bytes.end(), '\0'));
#endif
}

} // namespace aptx_host
