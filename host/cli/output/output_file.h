// Where the audio goes, handled as the user's own: standard output, a device or FIFO written in
// place, or a regular file replaced in one step from a temporary file beside it.
#pragma once

#include <stdio.h>

#include <optional>
#include <string>

#include "failure.h"
#include "output/file_identity.h"

namespace aptx_host {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { discard(); }

    // "-" is standard output. A path that exists and is not a regular file (a device, a FIFO, a
    // terminal) is written as it is; a directory is refused, and so is the input file itself,
    // under any name. A regular file, new or not, is written to a temporary file created beside
    // it and only replaces it in commit().
    // A failure names kExitUsage for the input itself, kExitOutput otherwise.
    bool open(const std::string &path, const std::optional<FileId> &input, Failure &error);

    FILE *stream() const { return file_; }
    // Whether the file starts where this run started writing, so that a header can be rewritten
    // at the end: a temporary file, or standard output redirected to the start of a regular file
    // that is not opened for appending.
    bool rewritable() const { return rewritable_; }
    bool to_stdout() const { return to_stdout_; }
    const std::string &path() const { return path_; }

    // Flushes and closes; a temporary file then takes the output's name. False on any error,
    // with the temporary file removed.
    bool commit(Failure &error);
    // Closes, and removes the temporary file if there is one.
    void discard();

  private:
    bool open_temporary(const std::string &target, Failure &error);
    bool close_stream();

    FILE *file_ = nullptr;
    bool to_stdout_ = false, rewritable_ = false;
    std::string path_, target_, temporary_;
    int slot_ = -1;
};

// `bytes` as the whole of `path`, written as OutputFile writes (never the input). False with
// `error` set when it could not be.
bool write_whole_file(const std::string &path, const std::string &bytes,
                      const std::optional<FileId> &input, Failure &error);

} // namespace aptx_host
