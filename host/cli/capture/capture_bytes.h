// Where a capture's bytes come from, read once from the start: the reader of a format asks for
// one block at a time and holds no more than that, so a capture of any length reads in bounded
// memory, from memory or from a stream alike.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace aptx_host {

class CaptureBytes {
  public:
    virtual ~CaptureBytes() = default;
    // Up to `n` bytes into `out`; short only at the end of the capture.
    virtual size_t read(uint8_t *out, size_t n) = 0;
};

class MemoryCaptureBytes : public CaptureBytes {
  public:
    MemoryCaptureBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t read(uint8_t *out, size_t n) override {
        const size_t got = std::min(n, size_ - at_);
        if (got > 0) memcpy(out, data_ + at_, got);
        at_ += got;
        return got;
    }

  private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

// Multi-byte fields of a pcap or pcapng header, in the byte order its writer used.
struct FileByteOrder {
    bool big = false;
    uint16_t u16(const uint8_t *p) const {
        return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(const uint8_t *p) const {
        return big ? uint32_t(u16(p)) << 16 | u16(p + 2) : uint32_t(u16(p + 2)) << 16 | u16(p);
    }
    uint64_t u64(const uint8_t *p) const {
        return big ? uint64_t(u32(p)) << 32 | u32(p + 4) : uint64_t(u32(p + 4)) << 32 | u32(p);
    }
};

} // namespace aptx_host
