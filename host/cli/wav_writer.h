// 16-bit stereo PCM output, as WAV or raw, to a file or standard output.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <string>

namespace aptx_host {

inline constexpr uint32_t kUnknownLength = 0xffffffffu; // what streaming writers put in a pipe

// The 44-byte RIFF/WAVE header for `data_bytes` of 16-bit PCM; kUnknownLength for a pipe.
std::array<uint8_t, 44> wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes);

class PcmWriter {
  public:
    PcmWriter() = default;
    PcmWriter(const PcmWriter &) = delete;
    PcmWriter &operator=(const PcmWriter &) = delete;
    ~PcmWriter();

    // Opens `path` ("-": standard output). A file is written under a temporary name and only
    // takes its own name in finish(), so a failed run never leaves a half-written file.
    bool open(const std::string &path, bool raw, uint32_t rate, uint16_t channels,
              std::string &error);
    bool write(const int16_t *samples, size_t count);
    // Completes the header (when the output can seek) and closes. False on a write error.
    bool finish(std::string &error);
    // Closes and removes what was written (files only).
    void discard();

    uint64_t data_bytes() const { return data_bytes_; }

  private:
    FILE *file_ = nullptr;
    bool to_stdout_ = false;
    bool raw_ = false;
    bool failed_ = false;
    uint32_t rate_ = 0;
    uint16_t channels_ = 0;
    uint64_t data_bytes_ = 0;
    std::string path_, temp_path_;
};

} // namespace aptx_host
