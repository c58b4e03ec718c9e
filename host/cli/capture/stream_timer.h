// A stream's timing measured as its packets come, one at a time, so that a capture is read once
// and no stream's packets are held whole. The decode asks it, packet by packet and in packet
// order, what goes before each one: the silence of the gaps before it, or nothing at all for a
// duplicate. The figures of the whole stream (StreamTiming) come when the stream has ended.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "capture/stream_events.h"
#include "capture/stream_timing.h"

namespace aptx_host {

// What the decode does about one packet, once the timer has decided it.
struct PacketVerdict {
    size_t index = 0;       // the packet's number in the stream, from 0, as fed
    bool duplicate = false; // it repeats an RTP sequence number: skip it, it adds no audio
    uint8_t gaps = 0;       // the gaps filled before it, in `gap`: 0, 1 or 2 (a loss by RTP's
                            // sequence, then one by the clock's); a spliced gap is not among them
    TimingGap gap[2];       // frames per channel at StreamTimer::rate()
    uint64_t position = 0;  // frames per channel of audio before it, its gaps filled: where an
                            // event at this packet stands
};

// How far behind the packets fed a verdict may come. The decode holds a packet back until the
// timer has decided it, so this is also the most packets the decode holds for one stream.
//
// The timer decides the stream's rate, the usual interval between its packets and whether its
// RTP timestamps count audio frames from its first `kTimerLead` packets (all of them where the
// stream is shorter): until then no verdict comes. After that a packet's verdict waits for the
// packets of the second after it (a rise of the clock's floor counts as a loss only if it holds
// that long), at most `kTimerAhead` of them, so that a clock standing still holds nothing whole.
// A segment after a Suspend waits so again for its own first kTimerLead packets: how late its
// packets come and how long one is are read from them. Copies come in between uncounted.
//
// What the whole-list measurement took from all of a stream's or a segment's packets is taken
// from their lead: the rate (the median of its windows, `measured_rate`), the usual interval,
// whether the timestamps count frames, the most a packet comes late and a packet's length.
// Where the stream and its segments are no longer than the lead, every figure is the
// whole-list one; a segment's drift longer than kDriftKept packets is fitted from running
// sums, equal to rounding.
inline constexpr size_t kTimerLead = 2048;
inline constexpr size_t kTimerAhead = 2048;
inline constexpr size_t kTimerMostHeld = kTimerLead + kTimerAhead;

class StreamTimer {
  public:
    // `known_rate` is the rate the signalling gave, or 0 where it gave none. No gap longer than
    // `max_gap_seconds` is filled: it is spliced, a ClockEvent says so, and its loss still counts.
    explicit StreamTimer(int known_rate = 0, double max_gap_seconds = kDefaultMaxGapSeconds);
    ~StreamTimer();
    StreamTimer(StreamTimer &&) noexcept;
    StreamTimer &operator=(StreamTimer &&) noexcept;

    // The stream's next media packet, in capture order. Where the first carries RTP and no
    // frames (a codec whose framing is not read), each packet with none is taken to carry what
    // the timestamps step by: the median step of the lead's consecutive packets.
    void packet(const TimedPacket &packet);

    // Whether the rate is decided: rate() and rate_from_timing() hold from then on. At once
    // where the signalling gave the rate; for rate_from_timing(), once the lead is read.
    bool settled() const;
    // The rate of the gaps: the one given, else rate_from_timing(); 0 while not settled, or
    // where the timing cannot tell.
    int rate() const;
    // The nearest A2DP rate to the pace of the lead's packets; 0 while not settled.
    int rate_from_timing() const;

    // The verdict on the oldest packet not yet asked about, where the timer has decided it.
    // False while it needs more packets (or, after finish(), once every packet has had its).
    bool next(PacketVerdict &verdict);

    // The stream has ended: every packet is decided (next() gives the rest) and its figures are
    // final. Call once; packet() may not follow.
    StreamTiming finish();

    // After finish(): the timing's own events (losses, pauses, duplicates, the clock's doings and
    // late packets), as timing_events() makes them of the whole list, in packet order, the first
    // kMaxTimingEntries of them. A wait is late against the mean interval of the whole stream;
    // those that may be are kept while the stream runs: every one of the lead, then those over
    // half that against the mean so far.
    std::vector<StreamEvent> take_events();

    // The packets and list entries the timer holds now: never more than kTimerMostHeld packets
    // and kMaxTimingEntries entries of each list, however long the stream.
    size_t held() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace aptx_host
