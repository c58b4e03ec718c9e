// The stretch of a capture that a reader is looking at, read from its bytes as the reader asks
// and let go of behind it: a capture of any length is read through a window no larger than the
// furthest look-ahead a reader makes from the oldest byte it still needs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "capture/capture_bytes.h"

namespace aptx_host {

class ByteWindow {
  public:
    explicit ByteWindow(CaptureBytes &bytes) : bytes_(bytes) {}
    // Holds the bytes [at, at + n), fewer where the capture ends first: how many it holds.
    // `at` is never before what was let go of. Pointers from data() stay valid until the next
    // call.
    size_t have(uint64_t at, size_t n);
    const uint8_t *data(uint64_t at) const { return buffer_.data() + (at - base_); }
    // Nothing before `offset` is asked for again.
    void let_go(uint64_t offset) {
        if (offset > keep_) keep_ = offset;
    }
    // Whether the capture's end has been seen, and where it is; before then, how far it was read.
    bool ended() const { return ended_; }
    uint64_t end() const { return base_ + filled_; }
    size_t capacity() const { return buffer_.capacity(); }

  private:
    void make_room(uint64_t until);

    CaptureBytes &bytes_;
    std::vector<uint8_t> buffer_;
    uint64_t base_ = 0, keep_ = 0; // the offsets of buffer_[0] and of the oldest byte needed
    size_t filled_ = 0;
    bool ended_ = false;
};

} // namespace aptx_host
