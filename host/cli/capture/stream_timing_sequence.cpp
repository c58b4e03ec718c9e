// The RTP sequence's part of a stream's timing: duplicates, losses, restarts, and where each
// packet's audio stands. The rule is stated in stream_timing.cpp.
#include <algorithm>

#include "capture/stream_timing_parts.h"

namespace aptx_host::timing {
namespace {

bool timestamps_count_frames(const Prepared &p) {
    size_t pairs = 0, matching = 0;
    for (const Segment &s : p.segments) {
        for (size_t i = s.begin + 1; s.rtp && i < s.end; ++i) {
            const Entry &a = p.entries[i - 1], &b = p.entries[i];
            if (b.lost != 0) continue;
            ++pairs;
            matching += uint32_t(b.ts - a.ts) == a.frames;
        }
    }
    return pairs > 0 && matching * 10 >= pairs * 9;
}

} // namespace

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Duplicates set aside, the packets cut into segments, and the RTP sequence's losses found.
Prepared prepare(const std::vector<TimedPacket> &packets, const std::vector<double> &t) {
    Prepared p;
    uint16_t last_seq = 0;
    bool have_seq = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        const TimedPacket &k = packets[i];
        if (p.segments.empty() || k.new_segment) {
            if (!p.segments.empty()) p.segments.back().end = p.entries.size();
            p.segments.push_back({p.entries.size(), 0, true});
            have_seq = false;
        }
        Entry e{i, t[i], k.frames};
        e.ts = k.rtp_timestamp;
        if (k.rtp && have_seq) {
            if (uint16_t(last_seq - k.seq) <= kLateSequence) {
                p.duplicates.push_back(i);
                continue;
            }
            const uint16_t ahead = uint16_t(k.seq - last_seq);
            if (ahead < 0x8000) e.lost = ahead - 1u;
        }
        have_seq = k.rtp;
        last_seq = k.seq;
        p.segments.back().rtp &= k.rtp;
        p.entries.push_back(e);
    }
    if (!p.segments.empty()) p.segments.back().end = p.entries.size();
    return p;
}

// Jumps ahead in the sequence that the time passed cannot hold are restarts, not losses. The
// usual interval is the median between packets with none lost between them: bursts only make
// it shorter, and the check more lenient.
void distrust_impossible_jumps(Prepared &p) {
    std::vector<double> intervals;
    for (const Segment &s : p.segments) {
        for (size_t i = s.begin + 1; i < s.end; ++i) {
            if (p.entries[i].lost == 0) intervals.push_back(p.entries[i].t - p.entries[i - 1].t);
        }
    }
    const double usual = median(std::move(intervals));
    for (const Segment &s : p.segments) {
        for (size_t i = s.begin + 1; i < s.end; ++i) {
            Entry &e = p.entries[i];
            const double passed = e.t - p.entries[i - 1].t;
            if (double(e.lost + 1) * usual > passed + kSequenceSlack) e.lost = 0;
        }
    }
}

// The audio of RTP's lost packets, and each packet's place in its segment.
void place_audio(Prepared &p) {
    const bool by_timestamp = timestamps_count_frames(p);
    for (const Segment &s : p.segments) {
        uint64_t at = 0;
        for (size_t i = s.begin; i < s.end; ++i) {
            Entry &e = p.entries[i];
            if (e.lost != 0) {
                const Entry &before = p.entries[i - 1];
                const uint32_t step = e.ts - before.ts;
                e.missing = by_timestamp && step > before.frames && step < 0x80000000u
                                ? step - before.frames
                                : e.lost * before.frames;
            }
            at += e.missing;
            e.rel = at;
            at += e.frames;
        }
    }
}

} // namespace aptx_host::timing
