#include "runner/stream_gaps.h"

namespace aptx_host {

bool StreamGaps::before_packet(StreamDecoder &unit, uint64_t capture_us) {
    const size_t index = index_++;
    if (timing_ == nullptr || !fill_) return true;
    const StreamTiming &t = *timing_;
    const std::vector<size_t> &dups = t.duplicates;
    while (duplicate_ < dups.size() && dups[duplicate_] < index)
        ++duplicate_;
    if (duplicate_ < dups.size() && dups[duplicate_] == index) return false;
    for (; gap_ < t.gaps.size() && t.gaps[gap_].before <= index; ++gap_) {
        if (t.gaps[gap_].before != index || t.rate <= 0) continue;
        // The timing counts at the stream's rate, the one its decode was opened at.
        const uint64_t frames = t.gaps[gap_].frames;
        // Its audio ends where the packet's starts, and each block of it stands for its time.
        const uint64_t us = frames * 1000000 / uint64_t(t.rate);
        unit.silence(frames, capture_us > us ? capture_us - us : 0);
    }
    return true;
}

} // namespace aptx_host
