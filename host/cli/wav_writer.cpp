/*
 * Writes 16-bit samples as little-endian PCM, with a WAV header in front unless raw output is
 * asked for. open() puts down a header of unknown length, write() appends and counts bytes, and
 * finish() goes back to fill in the sizes, then moves the temporary file to its final name. A
 * failed write sets a flag that stops later writes and makes finish() report the error and discard
 * the output. A null file_ means nothing is open, which makes discard() harmless to repeat.
 */
#include "wav_writer.h"

#include <errno.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace aptx_host {
namespace {

// Keeps 36 + data_bytes within 32 bits, so finish() can narrow the 64-bit count without loss.
constexpr uint64_t kMaxWavData = 0xffffffffu - 36; // what the RIFF size field can describe

// Storing byte by byte gives little-endian output whatever the machine's own order.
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
    // The RIFF size counts all that follows its own field: 44 - 8 = 36 header bytes plus the data.
    // The unknown marker is passed through as it is, since adding 36 would wrap it round to 35.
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

// A writer destroyed before finish() drops its temporary file; after finish() file_ is null and
// nothing happens.
PcmWriter::~PcmWriter() {
    if (file_ != nullptr) discard();
}

bool PcmWriter::open(const std::string &path, bool raw, uint32_t rate, uint16_t channels,
                     std::string &error) {
    raw_ = raw;
    rate_ = rate;
    channels_ = channels;
    path_ = path;
    if (path == "-") {
        to_stdout_ = true;
#if defined(_WIN32)
        // In text mode Windows would write each 0x0A byte as 0D 0A and shift all the samples after
        // it.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        file_ = stdout;
    } else {
        // Being in the same folder as the target keeps the later rename within one file system.
        temp_path_ = path + ".part";
        file_ = fopen(temp_path_.c_str(), "wb");
        if (file_ == nullptr) {
            error = path + ": cannot write: " + strerror(errno);
            return false;
        }
    }
    if (!raw_) {
        // A file gets its real sizes in finish(); a pipe keeps the "unknown length" ones.
        const auto header = wav_header(rate, channels, kUnknownLength);
        // A failure here does not fail open(); it surfaces in the next write() or in finish().
        if (fwrite(header.data(), 1, header.size(), file_) != header.size()) failed_ = true;
    }
    return true;
}

// `count` is in samples, not stereo frames. They go out in blocks of up to 2048: 5000 samples make
// blocks of 2048, 2048 and 904.
bool PcmWriter::write(const int16_t *samples, size_t count) {
    if (failed_ || file_ == nullptr) return false;
    uint8_t bytes[4096];
    while (count > 0) {
        const size_t n = count < sizeof bytes / 2 ? count : sizeof bytes / 2;
        for (size_t i = 0; i < n; ++i)
            put16(bytes + 2 * i, uint16_t(samples[i]));
        if (fwrite(bytes, 2, n, file_) != n) {
            failed_ = true;
            return false;
        }
        samples += n;
        count -= n;
        data_bytes_ += 2 * n;
    }
    return true;
}

bool PcmWriter::finish(std::string &error) {
    if (file_ == nullptr) return false;
    if (!raw_ && data_bytes_ > kMaxWavData) {
        error = path_ + ": more audio than a WAV file can hold (4 GiB); use --raw";
        discard();
        return false;
    }
    // On a pipe the seek fails, which is no error: the header of unknown length simply stays.
    if (!raw_ && !failed_ && fflush(file_) == 0 && fseek(file_, 0, SEEK_SET) == 0) {
        const auto header = wav_header(rate_, channels_, uint32_t(data_bytes_));
        if (fwrite(header.data(), 1, header.size(), file_) != header.size()) failed_ = true;
    }
    if (fflush(file_) != 0) failed_ = true;
    if (failed_) {
        error = path_ + ": cannot write: " + strerror(errno ? errno : EIO);
        discard();
        return false;
    }
    if (to_stdout_) {
        file_ = nullptr;
        return true;
    }
    // Closing can be the first point where a write error shows, so its result is checked before
    // the file takes its final name. The handle is gone even when fclose fails.
    const bool closed = fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        error = path_ + ": cannot write: " + strerror(errno);
        remove(temp_path_.c_str());
        return false;
    }
    remove(path_.c_str()); // rename() does not replace an existing file on Windows
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": cannot create: " + strerror(errno);
        remove(temp_path_.c_str());
        return false;
    }
    return true;
}

void PcmWriter::discard() {
    if (file_ == nullptr) return;
    // What went to standard output cannot be taken back, and the stream is not this object's to
    // close.
    if (to_stdout_) {
        fflush(file_);
    } else {
        fclose(file_);
        remove(temp_path_.c_str());
    }
    file_ = nullptr;
}

} // namespace aptx_host
