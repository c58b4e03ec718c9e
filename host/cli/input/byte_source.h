// Where packed bytes come from, as one stream: the input as it is opened, or bytes in memory.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "capture/capture_bytes.h"
#include "input/input_source.h"

namespace aptx_host {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `n` bytes; short only at the end or on an error.
    virtual size_t read(uint8_t *out, size_t n) = 0;
    virtual bool failed() const = 0;
    virtual int error_number() const { return EIO; }
    // Why it failed, in words.
    virtual std::string error_text() const {
        return std::string("read error: ") + strerror(error_number());
    }
};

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
