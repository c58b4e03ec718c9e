/*
 * Opens an output in one of three ways and finishes it to match. open() drops whatever was open
 * before, compares identities to refuse the input file and to spot standard output under another
 * name, then picks stdout, a device opened in place, or a temporary file in the target's folder.
 * commit() flushes, closes and renames that temporary file, while discard() closes and removes it.
 * A non-empty temporary_ marks the third way for both, and slot_ keeps its name registered for
 * removal on an interrupt until one of them clears it.
 */
#include "output/output_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "output/standard_output.h"
#include "paths.h"
#include "platform/interrupt_cleanup.h"
#include "platform/native_path.h"

namespace aptx_host {
namespace {

// A failure that left errno at 0 is reported as EIO, so that the message does not read as success.
std::string describe_errno(int error) { return strerror(error != 0 ? error : EIO); }

#if defined(_WIN32)
bool stdout_rewritable() {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    // The header is later rewritten at offset 0, so a file that already holds output, with its
    // position at 44 say, does not count.
    return GetFileType(h) == FILE_TYPE_DISK && _lseeki64(_fileno(stdout), 0, SEEK_CUR) == 0;
}
#else
// The rename itself is durable once the folder that holds the name is; where that cannot be
// asked (a file system without it), the file's own flush has been done all the same.
void sync_folder_of(const std::string &target) {
    const size_t slash = target.find_last_of('/');
    // The slash is kept, so that /out.wav gives "/" and not an empty name; a bare out.wav gives
    // the current folder.
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool stdout_rewritable() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    // With O_APPEND a write lands at the end whatever the position, so a header meant for offset 0
    // would follow the audio.
    return flags >= 0 && (flags & O_APPEND) == 0 && lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0;
}
#endif

} // namespace

bool OutputFile::open(const std::string &path, const std::optional<FileId> &input, Failure &error) {
    discard();
    path_ = path;
    const PathKind kind = path == "-" ? PathKind::other : kind_of(path);
    std::optional<FileId> id;
    if (path != "-" && kind != PathKind::missing) id = identity_of(path);
    const std::optional<FileId> stdout_id = identity_of(stdout);
    // Both identities must be known: two unknown ones are not taken for the same file.
    const bool same_as_stdout = id && stdout_id && *id == *stdout_id;
    // A name for standard output itself (/dev/stdout, /proc/self/fd/1) is standard output.
    if (path == "-" || (kind == PathKind::regular && same_as_stdout)) {
        // The stream's identity is compared here, since "-" has none of its own; this catches a
        // shell redirection onto the input.
        if (input && stdout_id && *stdout_id == *input) {
            error = {kExitUsage, "standard output is the input file"};
            return false;
        }
#if defined(_WIN32)
        // Text mode would write each 0x0A byte as 0x0D 0x0A and shift every sample after it.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        to_stdout_ = true;
        rewritable_ = stdout_rewritable();
        file_ = stdout;
        return true;
    }
    if (kind == PathKind::directory) {
        error = {kExitOutput, path + ": is a directory; give a file name"};
        return false;
    }
    if (id && input && *id == *input) {
        error = {kExitUsage, path + ": is the input file; give another output with -o"};
        return false;
    }
    if (kind == PathKind::other) {
        // A device, FIFO or terminal: written where it is, never removed or replaced.
#if defined(_WIN32)
        file_ = open_file(path, "wb");
#else
        // Without O_CREAT, a path that vanished since kind_of() makes this fail instead of leaving
        // a regular file there. Opening a FIFO waits here until it has a reader.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (fd >= 0 && file_ == nullptr) close(fd);
#endif
        if (file_ == nullptr) {
            error = {kExitOutput, path + ": cannot write: " + describe_errno(errno)};
            return false;
        }
        return true;
    }
    std::string target = path;
#if !defined(_WIN32)
    // Through a symbolic link, replace the file it names, not the link.
    if (kind == PathKind::regular) {
        // If realpath fails, the path is used as given; free() accepts the null pointer.
        char *real = realpath(path.c_str(), nullptr);
        if (real != nullptr) target = real;
        free(real);
    }
#endif
    return open_temporary(target, error);
}

#if defined(_WIN32)

// CREATE_NEW fails on a name that exists, so another file is never overwritten, and only that
// failure moves on to the next number. The counter is static and runs on across calls: process
// 1234 tries out.wav.tmp-1234-0, then out.wav.tmp-1234-1.
bool OutputFile::open_temporary(const std::string &target, Failure &error) {
    target_ = target;
    static unsigned attempt_base = 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temporary_ = target + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(attempt_base++);
        // Shared for deletion, so that an interrupt can remove it while it is still open.
        const HANDLE h = CreateFileW(to_wide(temporary_).c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            error = {kExitOutput,
                     path_ + ": cannot write: " + describe_windows_error(GetLastError())};
            temporary_.clear();
            return false;
        }
        // Ownership passes from the handle to the descriptor and then to the stream, so a failure
        // closes only the last owner reached: the descriptor if there is one, else the handle.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
        file_ = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (file_ == nullptr) {
            if (fd >= 0)
                _close(fd);
            else
                CloseHandle(h);
            DeleteFileW(to_wide(temporary_).c_str());
            error = {kExitOutput, path_ + ": cannot write: " + describe_errno(errno)};
            temporary_.clear();
            return false;
        }
        slot_ = register_temporary(temporary_.c_str());
        rewritable_ = true;
        return true;
    }
    error = {kExitOutput, path_ + ": cannot create a temporary file beside it"};
    temporary_.clear();
    return false;
}

#else

bool OutputFile::open_temporary(const std::string &target, Failure &error) {
    target_ = target;
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // music/out.wav gives music/.out.wav.XXXXXX. Staying in the target's folder lets the later
    // rename replace the target in one step.
    std::string pattern = dir + "." + base + ".XXXXXX";
    // The X's are filled in within pattern itself, which then holds the real name.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = {kExitOutput, path_ + ": cannot write: " + describe_errno(errno)};
        return false;
    }
    temporary_ = pattern;
    // The slot holds a pointer into temporary_, so the string must not change until it is
    // unregistered.
    slot_ = register_temporary(temporary_.c_str());
    // mkstemp's 0600 would stick once renamed: take the replaced file's mode, or the default.
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // the new file mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        // Saved first, since close() and discard() can change errno. The descriptor is closed by
        // hand because file_ is null, which leaves discard() only the name to remove.
        const int why = errno;
        close(fd);
        discard();
        error = {kExitOutput, path_ + ": cannot write: " + describe_errno(why)};
        return false;
    }
    rewritable_ = true;
    return true;
}

#endif

// On the disk before it takes the output's name: after a power loss the name then holds the old
// file or the new one, never an empty one.
static bool flush_to_disk(FILE *file) {
#if defined(_WIN32)
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
#else
    // This reaches only what has left the stdio buffer, so close_stream() calls fflush first.
    return fsync(fileno(file)) == 0;
#endif
}

// Syncing happens only after a good flush, and only for a temporary file. fclose stands before `&&
// ok` so that it runs even after a failure and the stream is not leaked. stdout is flushed but
// stays open. With nothing open the result is false, which commit() reports as an error and
// discard() ignores.
bool OutputFile::close_stream() {
    if (file_ == nullptr) return false;
    bool ok = fflush(file_) == 0 && ferror(file_) == 0;
    if (ok && !temporary_.empty()) ok = flush_to_disk(file_);
    if (!to_stdout_) ok = fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

bool OutputFile::commit(Failure &error) {
    // Read before close_stream() sets file_ to null, to tell a failed write from an output that
    // was not open.
    const bool had_file = file_ != nullptr;
    // ferror() can reveal an earlier failure without setting errno; cleared here, errno cannot
    // lend the message an unrelated older cause.
    errno = 0;
    if (!close_stream()) {
        if (to_stdout_) standard_output_failure_said();
        error = {kExitOutput, output_name(path_) + ": cannot write: " +
                                  (had_file ? describe_errno(errno) : std::string("not open"))};
        discard();
        return false;
    }
    if (temporary_.empty()) return true;
#if defined(_WIN32)
    // Write-through makes the call wait until the move is on the disk, the part that
    // sync_folder_of() plays on other systems.
    const bool moved = MoveFileExW(to_wide(temporary_).c_str(), to_wide(target_).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const std::string why = moved ? "" : describe_windows_error(GetLastError());
#else
    const bool moved = rename(temporary_.c_str(), target_.c_str()) == 0;
    // Turned into text now, before discard() can change errno.
    const std::string why = moved ? "" : describe_errno(errno);
#endif
    if (!moved) {
        error = {kExitOutput, path_ + ": cannot replace: " + why};
        discard();
        return false;
    }
#if !defined(_WIN32)
    sync_folder_of(target_);
#endif
    // Only now: an interrupt before the rename still removes the temporary file.
    unregister_temporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

// Can be called in any state and repeatedly: after a successful commit() there is no stream and no
// temporary name, so nothing is removed. Bytes already sent to stdout or a device stay there.
void OutputFile::discard() {
    close_stream();
    if (!temporary_.empty()) {
        // Removed before it is unregistered, so that an interrupt in between still finds the name;
        // clear() comes last because the slot points into the string.
        remove_file(temporary_);
        unregister_temporary(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    to_stdout_ = rewritable_ = false;
}

bool write_whole_file(const std::string &path, const std::string &bytes,
                      const std::optional<FileId> &input, Failure &error) {
    // On an early return the destructor removes the temporary file, and a regular file already at
    // the path stays as it was. Empty `bytes` pass the check below as 0 == 0 and make an empty
    // file.
    OutputFile out;
    if (!out.open(path, input, error)) return false;
    if (fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) {
        error = {kExitOutput, output_name(path) + ": cannot write: " + describe_errno(errno)};
        return false;
    }
    return out.commit(error);
}

} // namespace aptx_host
