// 16-bit stereo PCM output, as WAV or raw, to a file or standard output.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "background_writer.h"
#include "output_file.h"

namespace aptx_host {

inline constexpr uint32_t kUnknownLength = 0xffffffffu; // what streaming writers put in a pipe

// The 44-byte RIFF/WAVE header for `data_bytes` of 16-bit PCM; kUnknownLength for a pipe.
std::array<uint8_t, 44> wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes);

class PcmWriter {
  public:
    PcmWriter() = default;
    PcmWriter(const PcmWriter &) = delete;
    PcmWriter &operator=(const PcmWriter &) = delete;

    // Opens `path` as OutputFile does, refusing the input file itself.
    bool open(const std::string &path, const std::optional<FileId> &input, bool raw, uint32_t rate,
              uint16_t channels, Failure &error);
    // False once any write has failed: the caller stops there.
    bool write(const int16_t *samples, size_t count);
    bool failed() { return failed_ || (writer_ != nullptr && writer_->failed()); }
    // Completes the header where the output allows it and closes. False on a write error.
    bool finish(Failure &error);
    // Closes and removes what was written (a file's temporary only).
    void discard() {
        writer_.reset();
        out_.discard();
    }

    uint64_t data_bytes() const { return data_bytes_; }
    const std::string &path() const { return out_.path(); }

  private:
    OutputFile out_;
    std::unique_ptr<BackgroundWriter> writer_; // after out_: it ends before the file closes
    bool raw_ = false;
    bool failed_ = false;
    int write_errno_ = 0;
    uint32_t rate_ = 0;
    uint16_t channels_ = 0;
    uint64_t data_bytes_ = 0;
};

} // namespace aptx_host
