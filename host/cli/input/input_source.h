// The input, opened once and read as a stream: a file, a FIFO or standard input alike. Its first
// bytes are read ahead to tell what it is, and handed out again before the rest.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "output/file_identity.h"

namespace aptx_host {

class InputSource {
  public:
    static constexpr size_t kHeadBytes = 64 * 1024;

    InputSource() = default;
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;
    // Warns (see shrink_warning) when the input was read to its end and came up short.
    ~InputSource();

    // "-" is standard input. Reads the first kHeadBytes (fewer at the end) at once.
    bool open(const std::string &path, Failure &failure);

    const std::vector<uint8_t> &head() const { return head_; }
    // Up to `n` bytes: the head first, then the rest; short only at the end or on an error.
    size_t read(uint8_t *out, size_t n);
    bool failed() const { return failed_; }
    // Why reading stopped short, once failed().
    Failure failure() const;
    // errno as the failed read left it, 0 when none failed.
    int error_number() const { return errno_; }

    const std::string &name() const { return name_; } // "standard input" for "-"
    const std::string &path() const { return path_; }
    uint64_t size() const { return size_; } // of a regular file; 0 when unknown
    const std::optional<FileId> &identity() const { return identity_; }
    // Once read to its end: a regular file that ended before the size it had at the start was
    // cut while it was read. The warning says so with both sizes; empty otherwise.
    std::string shrink_warning() const;

  private:
    size_t read_stream(uint8_t *out, size_t n);

    FILE *file_ = nullptr;
    bool is_stdin_ = false, failed_ = false, ended_ = false;
    uint64_t consumed_ = 0; // from the stream, head included
    int errno_ = 0;
    std::vector<uint8_t> head_;
    size_t head_at_ = 0;
    std::string path_, name_;
    uint64_t size_ = 0;
    std::optional<FileId> identity_;
};

} // namespace aptx_host
