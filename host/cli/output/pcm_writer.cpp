#include "pcm_writer.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "paths.h"

namespace aptx_host {
namespace {

constexpr uint64_t kMaxWavData = 0xffffffffu - 36; // what the RIFF size field can describe

void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

} // namespace

std::array<uint8_t, 44> wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes) {
    std::array<uint8_t, 44> h{};
    uint8_t *p = h.data();
    memcpy(p, "RIFF", 4);
    put32(p + 4, data_bytes == kUnknownLength ? kUnknownLength : 36 + data_bytes);
    memcpy(p + 8, "WAVEfmt ", 8);
    put32(p + 16, 16); // fmt chunk size
    put16(p + 20, 1);  // PCM
    put16(p + 22, channels);
    put32(p + 24, rate);
    put32(p + 28, rate * channels * 2);    // bytes per second
    put16(p + 32, uint16_t(channels * 2)); // block align
    put16(p + 34, 16);                     // bits per sample
    memcpy(p + 36, "data", 4);
    put32(p + 40, data_bytes);
    return h;
}

bool PcmWriter::open(const std::string &path, const std::optional<FileId> &input, bool raw,
                     uint32_t rate, uint16_t channels, Failure &error) {
    raw_ = raw;
    rate_ = rate;
    channels_ = channels;
    data_bytes_ = 0;
    failed_ = false;
    if (!out_.open(path, input, error)) return false;
    writer_ = std::make_unique<BackgroundWriter>(out_.stream());
    if (!raw_) {
        // A rewritable output gets its real sizes in finish(); others keep "unknown length".
        const auto header = wav_header(rate, channels, kUnknownLength);
        writer_->write(header.data(), header.size());
    }
    return true;
}

bool PcmWriter::write(const int16_t *samples, size_t count) {
    if (writer_ == nullptr) return false;
    data_bytes_ += 2 * count;
    if constexpr (std::endian::native == std::endian::little) {
        return writer_->write(samples, 2 * count);
    } else {
        uint8_t bytes[4096];
        for (size_t done = 0; done < count;) {
            const size_t n = std::min(count - done, sizeof bytes / 2);
            for (size_t i = 0; i < n; ++i)
                put16(bytes + 2 * i, uint16_t(samples[done + i]));
            if (!writer_->write(bytes, 2 * n)) return false;
            done += n;
        }
        return true;
    }
}

bool PcmWriter::finish(Failure &error) {
    const std::string name = output_name(out_.path());
    if (out_.stream() == nullptr || writer_ == nullptr) {
        error = {kExitOutput, name + ": not open"};
        return false;
    }
    if (!raw_ && data_bytes_ > kMaxWavData) {
        error = {kExitOutput, name + ": more audio than a WAV file can hold (4 GiB); use --raw"};
        discard();
        return false;
    }
    if (writer_ != nullptr && !writer_->finish()) {
        failed_ = true;
        write_errno_ = writer_->error_number();
    }
    writer_.reset();
    FILE *f = out_.stream();
    if (!raw_ && !failed_ && out_.rewritable()) {
        const auto header = wav_header(rate_, channels_, uint32_t(data_bytes_));
        if (fflush(f) != 0 || fseek(f, 0, SEEK_SET) != 0 ||
            fwrite(header.data(), 1, header.size(), f) != header.size()) {
            failed_ = true;
            write_errno_ = errno;
        }
    }
    if (failed_) {
        error = {kExitOutput,
                 name + ": cannot write: " + strerror(write_errno_ != 0 ? write_errno_ : EIO)};
        discard();
        return false;
    }
    return out_.commit(error);
}

} // namespace aptx_host
