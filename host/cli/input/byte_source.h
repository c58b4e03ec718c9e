// Where packed bytes, or a capture's, come from as one stream: the input as it is opened, an
// archive's member, or bytes in memory.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/capture_bytes.h"
#include "input/input_source.h"

namespace aptx_host {

// A capture's bytes as a stream that can fail: read() is short at the end or on an error.
class ByteSource : public CaptureBytes {
  public:
    virtual bool failed() const = 0;
    virtual int error_number() const { return EIO; }
    // Why it failed, in words.
    virtual std::string error_text() const {
        return std::string("read error: ") + strerror(error_number());
    }
};

// Everything `source` gives, appended to `out` a block at a time: false where it failed.
inline bool hold_all(ByteSource &source, std::vector<uint8_t> &out) {
    uint8_t block[1 << 16];
    size_t n;
    while ((n = source.read(block, sizeof block)) > 0)
        out.insert(out.end(), block, block + n);
    return !source.failed();
}

class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t *data, size_t size) : bytes_(data, size) {}
    size_t read(uint8_t *out, size_t n) override { return bytes_.read(out, n); }
    bool failed() const override { return false; }

  private:
    MemoryCaptureBytes bytes_;
};

class InputByteSource : public ByteSource {
  public:
    explicit InputByteSource(InputSource &input) : input_(input) {}
    size_t read(uint8_t *out, size_t n) override { return input_.read(out, n); }
    bool failed() const override { return input_.failed(); }
    int error_number() const override {
        return input_.error_number() != 0 ? input_.error_number() : EIO;
    }

  private:
    InputSource &input_;
};

} // namespace aptx_host
