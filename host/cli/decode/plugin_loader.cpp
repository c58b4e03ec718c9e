#include "plugin_loader.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#ifndef APTX_PLUGIN_SEARCH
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
    if (out == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
    return out != nullptr;
}

} // namespace

bool load_plugin(const std::string &path, Plugin &plugin, std::string &error) {
#if defined(_WIN32)
    plugin.handle = LoadLibraryA(path.c_str());
    if (plugin.handle == nullptr) {
        error = path + ": cannot load the plug-in (Windows error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
#else
    plugin.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin.handle == nullptr) {
        const char *why = dlerror();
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
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n > 0 && n < sizeof buffer) self.assign(buffer, n);
#else
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && size_t(n) < sizeof buffer) self.assign(buffer, size_t(n));
#endif
    const size_t slash = self.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    const std::string beside = dir + "/" + kPluginFile;
    std::string installed = APTX_PLUGIN_SEARCH;
    if (installed.rfind("$ORIGIN", 0) == 0) installed = dir + installed.substr(7);
    installed += std::string("/") + kPluginFile;
    if (FILE *f = fopen(beside.c_str(), "rb")) {
        fclose(f);
        return beside;
    }
    FILE *f = fopen(installed.c_str(), "rb");
    if (f == nullptr) return beside; // neither: name the first place looked
    fclose(f);
    return installed;
}

std::string plugin_version(const std::string &path) {
#if defined(_WIN32)
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return "";
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return "";
    char *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\FileVersion",
                        reinterpret_cast<void **>(&value), &length) ||
        value == nullptr)
        return "";
    return std::string(value, strnlen(value, length));
#else
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    std::vector<char> bytes;
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < (64u << 20))
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    static const char kMark[] = "aptx-plugin-version ";
    const auto at = std::search(bytes.begin(), bytes.end(), kMark, kMark + sizeof kMark - 1);
    if (at == bytes.end()) return "";
    const auto start = at + long(sizeof kMark - 1);
    return std::string(start, std::find(start, bytes.end(), '\0'));
#endif
}

} // namespace aptx_host
