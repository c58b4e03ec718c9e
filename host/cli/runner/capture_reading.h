// A capture's bytes, read once from their start, straight through: the streams are timed and
// decoded as the records come, so nothing of the capture is held, whether it comes from a
// regular file, a pipe or an archive's member.
#pragma once

#include <stdint.h>

#include "capture/capture_bytes.h"
#include "failure.h"
#include "input/byte_source.h"
#include "input/input_source.h"

namespace aptx_host {

class CaptureReading {
  public:
    virtual ~CaptureReading() = default;
    virtual CaptureBytes &bytes() = 0;
    // How many bytes there are, for the progress bar; 0 where that is not known (a pipe).
    virtual uint64_t size() const = 0;
    // Whether the reading stopped short on a read error; why.
    virtual bool failed() const { return false; }
    virtual Failure failure() const { return {}; }
    // Called once the records are read (or the capture failed to open), before anything of the
    // capture is reported: what only reading the bytes to their end tells is said here.
    virtual void done() {}
};

// The input as it was opened: a regular file, a FIFO or standard input alike.
class InputReading : public CaptureReading {
  public:
    explicit InputReading(InputSource &input) : input_(input), bytes_(input) {}
    CaptureBytes &bytes() override { return bytes_; }
    uint64_t size() const override { return input_.size(); }
    bool failed() const override { return input_.failed(); }
    Failure failure() const override { return input_.failure(); }

  private:
    InputSource &input_;
    InputByteSource bytes_;
};

} // namespace aptx_host
