// Which file a path or an open stream is, by what the file system says rather than by name: a
// device and inode (on Windows, a volume serial number and file index).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <string>

namespace aptx_host {

struct FileId {
    uint64_t volume = 0, index = 0;
    bool operator==(const FileId &) const = default;
};

enum class PathKind { missing, regular, directory, other };

std::optional<FileId> identity_of(FILE *stream);
std::optional<FileId> identity_of(const std::string &path); // follows symbolic links
PathKind kind_of(const std::string &path);                  // follows symbolic links
bool is_terminal(FILE *stream);

} // namespace aptx_host
