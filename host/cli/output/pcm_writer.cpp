/*
 * Writes 16-bit samples, low byte first, through a BackgroundWriter, behind a WAV header unless
 * raw output was asked for. open() puts down a header of unknown length, write() counts the bytes
 * it hands on, and finish() ends the writer, rewrites the header with the counted size where the
 * output allows it, and then commits. That order is needed because the writer's thread and
 * finish() use the same FILE: the header must not be touched while audio may still be on its way.
 */
#include "output/pcm_writer.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "messages.h"
#include "output/standard_output.h"
#include "paths.h"

namespace aptx_host {
namespace {

// Shifts make the result the same on any machine: 0x1234 is stored as 34 12. put32 and put64 build
// on this, low half first.
void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

void put64(uint8_t *p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

} // namespace

std::array<uint8_t, kWavHeaderBytes> wav_header(uint32_t rate, uint16_t channels,
                                                uint64_t data_bytes, uint64_t riff_limit) {
    // kUnknownLength is never a real size: whole stereo frames come in multiples of 4 bytes.
    const bool unknown = data_bytes == kUnknownLength;
    // A size equal to the limit still fits: kMaxRiffData is 0xffffffb7, and the 72 header bytes
    // counted with it bring the RIFF size to 0xffffffff.
    const bool rf64 = !unknown && data_bytes > riff_limit;
    std::array<uint8_t, kWavHeaderBytes> h{};
    uint8_t *p = h.data();
    memcpy(p, rf64 ? "RF64" : "RIFF", 4);
    // The RIFF size leaves out the file's first 8 bytes, so 1000 bytes of audio give 80 - 8 + 1000
    // = 1072.
    put32(p + 4, unknown || rf64 ? kUnknownLength : uint32_t(kWavHeaderBytes - 8 + data_bytes));
    memcpy(p + 8, "WAVE", 4);
    memcpy(p + 12, rf64 ? "ds64" : "JUNK", 4);
    put32(p + 16, 28); // ds64: RIFF size, data size, sample count (8 bytes each), table length
    // In a plain RIFF header these 28 bytes stay zero. Either way the chunk ends at 12 + 8 + 28 =
    // 48, so fmt keeps its offset.
    if (rf64) {
        put64(p + 20, kWavHeaderBytes - 8 + data_bytes);
        put64(p + 28, data_bytes);
        // Counts frames, not single samples: 4000 bytes of stereo make 1000. channels must not be
        // 0.
        put64(p + 36, data_bytes / (2u * channels));
    }
    memcpy(p + 48, "fmt ", 4);
    put32(p + 52, 16); // fmt chunk size
    put16(p + 56, 1);  // PCM
    put16(p + 58, channels);
    put32(p + 60, rate);
    put32(p + 64, rate * channels * 2);    // bytes per second
    put16(p + 68, uint16_t(channels * 2)); // block align
    put16(p + 70, 16);                     // bits per sample
    memcpy(p + 72, "data", 4);
    put32(p + 76, unknown || rf64 ? kUnknownLength : uint32_t(data_bytes));
    return h;
}

bool PcmWriter::open(const std::string &path, const std::optional<FileId> &input, bool raw,
                     uint32_t rate, uint16_t channels, Failure &error) {
    raw_ = raw;
    rate_ = rate;
    channels_ = channels;
    data_bytes_ = 0;
    failed_ = past_limit_ = false;
    if (!out_.open(path, input, error)) return false;
    writer_ = std::make_unique<BackgroundWriter>(out_.stream());
    if (!raw_) {
        // A rewritable output gets its real sizes in finish(); others keep "unknown length".
        const auto header = wav_header(rate, channels, kUnknownLength);
        // The result can be ignored here, as a failure sticks in the writer and comes back from
        // the next write() or from finish().
        writer_->write(header.data(), header.size());
    }
    return true;
}

bool PcmWriter::write(const int16_t *samples, size_t count) {
    if (writer_ == nullptr) return false;
    // Counted before the bytes are written, so after a failure it may exceed what was stored;
    // finish() puts it in the header only when nothing failed.
    data_bytes_ += 2 * count;
    if (!raw_ && !past_limit_ && data_bytes_ > riff_limit_) {
        past_limit_ = true;
        // Said when it happens: a pipe's reader may stop at the size it thinks the header gives.
        if (!out_.rewritable())
            complain("warning: " + output_name(out_.path()) +
                     ": past 4 GiB of audio, where it cannot be rewritten as RF64: its WAV header "
                     "keeps the unknown length");
    }
    if constexpr (std::endian::native == std::endian::little) {
        return writer_->write(samples, 2 * count);
    } else {
        uint8_t bytes[4096];
        for (size_t done = 0; done < count;) {
            // The buffer holds 2048 samples, so 5000 go out as 2048, 2048 and 904.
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
    if (writer_ != nullptr && !writer_->finish()) {
        failed_ = true;
        write_errno_ = writer_->error_number();
    }
    writer_.reset();
    FILE *f = out_.stream();
    if (!raw_ && !failed_ && out_.rewritable()) {
        const auto header = wav_header(rate_, channels_, data_bytes_, riff_limit_);
        if (fflush(f) != 0 || fseek(f, 0, SEEK_SET) != 0 ||
            fwrite(header.data(), 1, header.size(), f) != header.size()) {
            failed_ = true;
            write_errno_ = errno;
        }
    }
    if (failed_) {
        if (out_.to_stdout()) standard_output_failure_said();
        error = {kExitOutput,
                 name + ": cannot write: " + strerror(write_errno_ != 0 ? write_errno_ : EIO)};
        // The unfinished temporary file goes, and a file already under the output's name keeps its
        // content.
        discard();
        return false;
    }
    return out_.commit(error);
}

} // namespace aptx_host
