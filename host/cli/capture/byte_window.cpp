#include "capture/byte_window.h"

#include <string.h>

#include <vector>

namespace aptx_host {
namespace {

// Read at a time: large enough that a block's call costs nothing next to its bytes.
constexpr size_t kReadBytes = 1 << 16;

} // namespace

// Drops what was let go of, then grows the buffer only where the bytes asked for do not fit.
void ByteWindow::make_room(uint64_t until) {
    if (keep_ > base_) {
        const size_t drop = size_t(keep_ - base_) < filled_ ? size_t(keep_ - base_) : filled_;
        if (filled_ > drop) memmove(buffer_.data(), buffer_.data() + drop, filled_ - drop);
        filled_ -= drop;
        base_ += drop;
    }
    const size_t need = size_t(until - base_) + kReadBytes;
    if (need <= buffer_.size()) return;
    // Exactly that: a vector's own growth would double it.
    std::vector<uint8_t> larger(need);
    // Nothing to copy into the first buffer, whose old one is no buffer at all.
    if (filled_ > 0) memcpy(larger.data(), buffer_.data(), filled_);
    buffer_.swap(larger);
}

size_t ByteWindow::have(uint64_t at, size_t n) {
    const uint64_t until = at + n;
    if (until > end() && !ended_) {
        make_room(until);
        while (end() < until) {
            const size_t got = bytes_.read(buffer_.data() + filled_, buffer_.size() - filled_);
            filled_ += got;
            if (got == 0) {
                ended_ = true;
                break;
            }
        }
    }
    if (at >= end()) return 0;
    return end() - at < n ? size_t(end() - at) : n;
}

} // namespace aptx_host
