// A stream's timing measured over the whole list of its packets at once, as the tool measured it
// before it read a capture in one pass: the oracle that the incremental timer (fed one packet at
// a time, deciding from a bounded look-ahead) is held to on streams where both must agree.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "capture/stream_timing.h"

namespace testing_aptx::timing_oracle {

using aptx_host::ClockEvent;
using aptx_host::StreamTiming;
using aptx_host::TimedPacket;
using aptx_host::TimingGap;

// The rule stated in stream_timing.cpp, in numbers.
inline constexpr double kHoldSeconds = 1.0;
inline constexpr size_t kHoldPackets = 32;
inline constexpr double kLeastRise = 0.5, kMostRise = 0.8; // of a packet's duration
inline constexpr double kClockCreep = 1000e-6;
inline constexpr uint16_t kLateSequence = 16;
inline constexpr double kSequenceSlack = 2.0;
// Rate windows: long enough that jitter averages out, short enough that most hold no loss.
inline constexpr size_t kRateWindow = 32;
// Packets in capture order never go back by more than this without the clock doing it.
inline constexpr double kClockSlack = 0.1;
// Without RTP, a rise of the floor past this is the clock's: a link that carried nothing for
// longer would have met its supervision timeout (20 s by default) and been dropped.
inline constexpr double kMostLossByClock = 20.0;
// With RTP, a rise of the floor past this that the sequence does not explain is a clock step:
// below it, the floor's second of packets may still hold jitter.
inline constexpr double kLeastStep = 1.0;

struct Entry {
    size_t index;         // in the caller's list
    double t;             // seconds since the first packet
    uint64_t frames;      // carried
    uint64_t lost = 0;    // packets the RTP sequence shows lost just before it
    uint64_t missing = 0; // audio frames those carried
    uint64_t rel = 0;     // where its audio starts in its segment, RTP's losses counted
    uint32_t ts = 0;
};

struct Segment {
    size_t begin, end; // entries
    bool rtp;          // every packet carries RTP
};

struct Prepared {
    std::vector<Entry> entries;
    std::vector<Segment> segments;
    std::vector<size_t> duplicates;
};

double median(std::vector<double> v);

// Each packet's time in seconds from the first, an outlier's put between its neighbours'; the
// outliers and backward steps into `events`.
std::vector<double> read_clock(const std::vector<TimedPacket> &packets,
                               std::vector<ClockEvent> &events);
// Duplicates set aside, the packets cut into segments, and the RTP sequence's losses found;
// `t` from read_clock.
Prepared prepare(const std::vector<TimedPacket> &packets, const std::vector<double> &t);
// Jumps ahead in the sequence that the time passed cannot hold are restarts, not losses.
void distrust_impossible_jumps(Prepared &p);
// The audio of RTP's lost packets, and each packet's place in its segment.
void place_audio(Prepared &p);

// The whole measurement, as the tool made it before it read a capture once.
StreamTiming measure(const std::vector<TimedPacket> &packets, int known_rate = 0,
                     double max_gap_seconds = aptx_host::kDefaultMaxGapSeconds);

} // namespace testing_aptx::timing_oracle
