#include "capture/stream_timer.h"

namespace aptx_host {

StreamTimer::StreamTimer(int known_rate, double max_gap_seconds)
    : known_rate_(known_rate), max_gap_seconds_(max_gap_seconds) {}

void StreamTimer::packet(const TimedPacket &packet) { packets_.push_back(packet); }

bool StreamTimer::settled() const { return finished_ || known_rate_ > 0; }

int StreamTimer::rate() const {
    if (finished_) return timing_.rate;
    return known_rate_ > 0 ? known_rate_ : 0;
}

int StreamTimer::rate_from_timing() const { return finished_ ? timing_.rate_from_timing : 0; }

bool StreamTimer::next(PacketVerdict &v) {
    if (!finished_ || next_ >= packets_.size()) return false;
    v = PacketVerdict{};
    v.index = next_++;
    const std::vector<size_t> &dups = timing_.duplicates;
    for (; duplicate_ < dups.size() && dups[duplicate_] < v.index; ++duplicate_) {
    }
    v.duplicate = duplicate_ < dups.size() && dups[duplicate_] == v.index;
    const std::vector<TimingGap> &gaps = timing_.gaps;
    for (; gap_ < gaps.size() && gaps[gap_].before <= v.index; ++gap_) {
        if (gaps[gap_].before == v.index && v.gaps < 2) v.gap[v.gaps++] = gaps[gap_];
    }
    return true;
}

StreamTiming StreamTimer::finish() {
    timing_ = measure_stream_timing(packets_, known_rate_, max_gap_seconds_);
    finished_ = true;
    return timing_;
}

size_t StreamTimer::held() const {
    return packets_.size() + timing_.gaps.size() + timing_.duplicates.size() + timing_.clock.size();
}

} // namespace aptx_host
