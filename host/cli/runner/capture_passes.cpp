/*
 * Gives a capture's bytes from the start again for each pass, by rewinding the input or by
 * replaying blocks kept in memory. For a file, the bytes counted in the first pass cap every later
 * one. For held bytes, hold() fills the blocks that each pass's reader then walks.
 */
#include "runner/capture_passes.h"

#include <string.h>

#include <algorithm>

#include "input/input_source.h"

namespace aptx_host {

size_t FilePasses::Reading::read(uint8_t *out, size_t n) {
    // With a limit of 100 and 90 read, a request for 64 becomes 10; at the limit it becomes 0 and
    // the input is not asked.
    if (limit && n > *limit - read_so_far) n = size_t(*limit - read_so_far);
    const size_t got = n == 0 ? 0 : input_.read(out, n);
    read_so_far += got;
    return got;
}

CaptureBytes &FilePasses::from_start() {
    if (started_) {
        // Set once, as the second pass starts, so a later pass that stops early cannot lower it.
        if (!reading_.limit) reading_.limit = reading_.read_so_far;
        rewind_failed_ = rewind_failed_ || !input_.rewind();
        // Where it cannot start again, the pass reads nothing.
        reading_.read_so_far = rewind_failed_ ? *reading_.limit : 0;
    }
    started_ = true;
    return reading_;
}

bool HeldPasses::hold(ByteSource &source) {
    for (;;) {
        std::vector<uint8_t> block(kBlock);
        const size_t got = source.read(block.data(), block.size());
        if (got == 0) break;
        block.resize(got);
        block.shrink_to_fit(); // the last, short one
        blocks_.push_back(std::move(block));
        size_ += got;
        if (got < kBlock) break; // short only at the end
    }
    return !source.failed();
}

size_t HeldPasses::Reading::read(uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n && block_ < held_->blocks_.size()) {
        const std::vector<uint8_t> &b = held_->blocks_[block_];
        const size_t take = std::min(n - done, b.size() - at_);
        memcpy(out + done, b.data() + at_, take);
        done += take;
        at_ += take;
        // Moving on at once keeps at_ below the block's size, so every turn copies something;
        // hold() stores no empty block.
        if (at_ == b.size()) {
            ++block_;
            at_ = 0;
        }
    }
    return done;
}

uint64_t FilePasses::size() const { return input_.size(); }

bool FilePasses::failed() const { return input_.failed() || rewind_failed_; }

Failure FilePasses::failure() const {
    // The input's own error goes before a failed rewind.
    if (input_.failed()) return input_.failure();
    return {kExitInput, input_.name() + ": cannot be read again from its start"};
}

} // namespace aptx_host
