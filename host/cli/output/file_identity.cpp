/*
 * Tells files apart by what the system reports for an open stream or a path, and sorts paths into
 * the kinds that decide how an output is opened. The Windows half works through handles, the other
 * half through stat, and both fill the same FileId. Nothing here keeps state. An empty optional
 * means that the identity could not be had, so callers must take it as unknown, not as proof of a
 * different file.
 */
#include "output/file_identity.h"

#include "platform/native_path.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace aptx_host {

#if defined(_WIN32)

namespace {
std::optional<FileId> identity_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    // Only disk handles are asked, so a pipe or console yields nothing, as an invalid handle does.
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h, &info))
        return std::nullopt;
    // The two 32-bit halves make one index: high 1 and low 2 give 0x100000002.
    return FileId{info.dwVolumeSerialNumber,
                  uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}
} // namespace

std::optional<FileId> identity_of(FILE *stream) {
    return identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

std::optional<FileId> identity_of(const std::string &path) {
    // Access 0 asks for no reading or writing, and the backup flag is what lets a directory be
    // opened too.
    const HANDLE h = CreateFileW(to_wide(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<FileId> id = identity_of(h);
    CloseHandle(h);
    return id;
}

PathKind kind_of(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return PathKind::directory;
    // Devices such as NUL may or may not show attributes; what they open as tells.
    const HANDLE h = CreateFileW(to_wide(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Attributes without a handle mean that the name exists but would not open, so it must not
    // count as missing.
    if (h == INVALID_HANDLE_VALUE)
        return attributes == INVALID_FILE_ATTRIBUTES ? PathKind::missing : PathKind::regular;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? PathKind::regular : PathKind::other;
}

bool is_terminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }

#else

std::optional<FileId> identity_of(FILE *stream) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return std::nullopt;
    return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<FileId> identity_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

PathKind kind_of(const std::string &path) {
    struct stat st;
    // A dangling symbolic link counts as missing too, since stat follows it.
    if (stat(path.c_str(), &st) != 0) return PathKind::missing;
    if (S_ISREG(st.st_mode)) return PathKind::regular;
    if (S_ISDIR(st.st_mode)) return PathKind::directory;
    return PathKind::other;
}

bool is_terminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

#endif

} // namespace aptx_host
