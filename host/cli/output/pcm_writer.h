// 16-bit stereo PCM output, as WAV or raw, to a file or standard output.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "output/background_writer.h"
#include "output/output_file.h"

namespace aptx_host {

inline constexpr uint32_t kUnknownLength = 0xffffffffu; // what streaming writers put in a pipe

// RIFF, a JUNK chunk that keeps the room of an RF64 ds64 chunk (EBU Tech 3306), fmt and the data
// chunk's header, as `ffmpeg -rf64 auto` writes them: past 4 GiB the header turns into RF64's in
// place, without moving the audio.
inline constexpr size_t kWavHeaderBytes = 80;
// The most audio bytes that a RIFF header can give the size of.
inline constexpr uint64_t kMaxRiffData = 0xffffffffu - (kWavHeaderBytes - 8);

// The header for `data_bytes` of 16-bit PCM: RIFF up to `riff_limit` bytes, RF64 beyond;
// kUnknownLength for a pipe.
std::array<uint8_t, kWavHeaderBytes> wav_header(uint32_t rate, uint16_t channels,
                                                uint64_t data_bytes,
                                                uint64_t riff_limit = kMaxRiffData);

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
    // Where RIFF gives way to RF64; lower only in tests, to cross it without 4 GiB of disk.
    void set_riff_limit(uint64_t bytes) { riff_limit_ = bytes; }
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
    uint64_t riff_limit_ = kMaxRiffData;
    bool past_limit_ = false;
};

} // namespace aptx_host
