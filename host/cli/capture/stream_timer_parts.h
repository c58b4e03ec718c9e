// The stages of the stream timer, each fed in packet order and each holding no more than its own
// look-ahead: the capture's clock read against itself (stream_timer_clock.cpp), the RTP sequence
// (stream_timer.cpp), the walk against the sender's clock (stream_timer_walk.cpp), the figures
// of the whole stream (stream_timer_figures.cpp) and its events (stream_timer_events.cpp).
// Nothing else includes it.
//
// What counts as lost audio, and why.
//
// With RTP, the sequence numbers count the lost packets. Their length comes from the timestamps
// where those count audio frames (where, in at least 9 of 10 pairs of consecutive packets, the
// step equals the frames of the earlier packet); otherwise each lost packet is taken to be as
// long as the one before it. A sequence number that repeats, or that is at most 16 behind, is a
// duplicate or a late copy and is ignored; a jump further back restarts the count, no loss, and
// so does a jump ahead that claims more packets than the capture's clock had time for: more
// than 2 s beyond the time passed, at the usual interval between packets.
//
// Without RTP only the capture's clock tells. A packet's offset is its capture time less the
// time of the audio that came before it; the sender's clock is the floor under these offsets.
// A loss is a rise of that floor that holds (the lowest offset of the following second of
// packets stays that high) and that is more than packets come late over the floor in that
// segment, at least half a packet's duration (the segment's median) and at most 0.8 of it. A late
// packet followed by a bunch of them is then no loss, since the bunch brings the floor back, and
// neither is jitter, since a second of packets holds some on time. The floor may creep up
// without a loss by 1000 ppm of the time passed, so that a sender whose clock runs some hundreds
// of ppm slow adds no silence; it may fall at any speed (a fast clock, packets held at the
// start). Where a segment ends within that second, 32 packets must follow to decide.
//
// A segment after a Suspend starts where the floor of its first second puts its audio: the time
// from the end of the previous segment's audio is a pause, silence but no loss.
//
// The stream is read once, so what the rule takes from "the stream" or "the segment" it takes
// from their first kTimerLead packets (all of them where they are shorter): the rate, the usual
// interval, whether the timestamps count frames, how late packets come and a packet's length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "capture/stream_timer.h"

namespace aptx_host::timer {

// The rule stated above, in numbers.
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
// A segment's drift is fitted from its packets kept whole up to this many; a longer one from
// running sums, which agree to rounding.
inline constexpr size_t kDriftKept = 8 * kTimerLead;

// One packet that is not a duplicate, as the stages after the sequence see it.
struct Entry {
    size_t index;         // in the packets fed
    double t;             // seconds since the first packet, its clock read
    uint64_t frames;      // carried
    uint64_t record;      // capture record
    uint32_t ts;          // RTP timestamp
    bool rtp;             // it carries RTP
    bool first;           // the first of its segment
    uint64_t lost = 0;    // packets the RTP sequence shows lost just before it
    uint64_t missing = 0; // audio frames those carried
    uint64_t rel = 0;     // where its audio starts in its segment, RTP's losses counted
};

// Clock events kept in packet order; of those at one packet, in the order the stages find them.
class ClockEvents {
  public:
    enum Stage : uint8_t { clock_read, walked, spliced };
    void add(const ClockEvent &event, Stage stage);
    std::vector<ClockEvent> take();
    // The clock's steps back found since asked last: (packet, seconds back).
    std::vector<std::pair<size_t, double>> take_backward();
    // Those at packet `index`, in the order kept; asked of each packet in turn.
    std::vector<ClockEvent> at(size_t index);
    size_t held() const { return kept_.size() + backward_.size() + fresh_.size(); }

  private:
    struct Kept {
        ClockEvent event;
        Stage stage;
        uint64_t order;
    };
    void trim();
    std::vector<Kept> kept_, fresh_; // fresh: not yet asked for by their packet
    std::vector<std::pair<size_t, double>> backward_;
    uint64_t added_ = 0;
};

// Stage one: each packet's time in seconds from the first, an outlier's put between its
// neighbours'; it holds the packets its verdict still waits for, at most three.
class ClockReader {
  public:
    struct Timed {
        TimedPacket packet;
        double t;
    };
    void packet(const TimedPacket &p, ClockEvents &events);
    void finish(ClockEvents &events);
    // The next packet whose time is read, in packet order.
    bool next(Timed &out);
    size_t held() const { return pending_.size() + ready_.size(); }

  private:
    struct Seen {
        TimedPacket packet;
        double raw, t;
    };
    void read(size_t i, bool last, ClockEvents &events);
    void first(ClockEvents &events);
    std::deque<Seen> pending_; // packets count_ - pending_.size() on
    std::deque<Timed> ready_;
    Seen before_[2] = {}; // the two read last, the later first
    size_t count_ = 0;
    uint64_t first_us_ = 0;
    double zero_ = 0;
};

// A packet walked against the sender's clock: the gaps before it and any step of the clock there.
struct Walked {
    Entry entry;
    uint8_t gaps = 0;
    TimingGap gap[2];
    bool stepped = false; // the clock stepped ahead here by `step`
    double step = 0;
};

// Stage three: one segment at a time, its first kTimerLead packets read before any is walked
// (they set how late packets come and how long one is), then each as the second after it is in.
class SegmentWalk {
  public:
    explicit SegmentWalk(double rate) : rate_(rate) {}
    void entry(const Entry &e); // `e.first` ends the segment before it
    void finish();
    bool next(Walked &out);
    size_t held() const { return entries_.size() + lows_.size() + floors_.size() + out_.size(); }

  private:
    struct Floor {
        double low;
        bool decisive;
    };
    void close();
    void advance();
    bool floor_next();
    void walk(size_t k, const Floor &f);
    double offset(size_t k) const;
    const Entry &at(size_t k) const { return entries_[k - walked_]; }

    double rate_;
    std::deque<Entry> entries_; // the segment's from `walked_` on
    std::deque<size_t> lows_;   // increasing offsets: the window's minimum first
    std::deque<Floor> floors_;  // from `walked_` to `floored_`
    std::deque<Walked> out_;
    size_t arrived_ = 0, walked_ = 0, floored_ = 0, next_ = 0, segments_ = 0;
    bool open_ = false, closed_ = false, rtp_ = true, led_ = false;
    double most_late_ = 0, threshold_ = 0, floor_ = 0, moved_ = 0, ended_ = 0, last_t_ = 0;
    uint64_t last_end_ = 0; // where the audio of the packet walked last ends in its segment
};

// Stage four: the figures of the whole stream, from its walked packets in order.
class StreamFigures {
  public:
    StreamFigures(double rate, double max_gap_seconds) : rate_(rate), max_gap_(max_gap_seconds) {}
    void backward(size_t at, double seconds) { backward_.push_back({at, seconds}); }
    // The gaps that are filled before it, into `verdict`; spliced ones into `events`.
    void walked(const Walked &w, PacketVerdict &verdict, ClockEvents &events);
    void finish(StreamTiming &out);
    size_t held() const { return backward_.size() + drift_.size() + gaps_.size(); }

  private:
    struct Point {
        double t, rel;
    };
    void gap(const TimingGap &g, PacketVerdict &verdict, ClockEvents &events);
    void pace(const Entry &e, double t, double sent, bool stepped);
    void end_segment();
    void welford(const Point &p);

    double rate_, max_gap_;
    std::vector<std::pair<size_t, double>> backward_; // not yet reached
    std::vector<TimingGap> gaps_;                     // the first kMaxTimingEntries kept
    double lost_seconds_ = 0, shift_ = 0;
    uint64_t position_ = 0;
    // pace
    PaceFigures pace_;
    double jitter_ = 0, last_t_ = 0, last_s_ = 0, deltas_ = 0, jitters_ = 0;
    double largest_ = 0;
    size_t largest_at_ = 0;
    uint64_t largest_record_ = 0;
    // drift: the segment's points while few, else their means and co-moments (Welford's)
    std::vector<Point> drift_;
    size_t drift_n_ = 0;
    double sx_ = 0, sy_ = 0, sxx_ = 0, sxy_ = 0;
    double fit_xy_ = 0, fit_xx_ = 0; // of the segments ended
};

// Stage five: each packet's place in the audio and the timing's events, as its verdict is final.
class TimerEvents {
  public:
    struct Packet {
        uint64_t record, capture_us;
        uint32_t frames;
        bool new_segment;
    };
    void release(size_t index, const Packet &p, PacketVerdict &verdict, int rate,
                 const std::vector<ClockEvent> &clock);
    std::vector<StreamEvent> finish(int rate);
    size_t held() const { return events_.size() + waits_.size(); }

  private:
    struct Wait {
        size_t index;
        double seconds;
        StreamEvent at; // the late event it makes, but for its interval
    };
    StreamEvent event(EventKind kind, const Packet &p, uint64_t position) const;
    void timing(const Packet &p, const PacketVerdict &v, int rate,
                const std::vector<ClockEvent> &clock);
    std::vector<StreamEvent> events_;
    std::vector<size_t> event_at_; // each event's packet
    std::vector<Wait> waits_;      // that may be late
    uint64_t position_ = 0, first_us_ = 0, last_us_ = 0;
    double sum_us_ = 0;
    size_t intervals_ = 0;
    bool after_outlier_ = false;
};

double median(std::vector<double> v);

// Decided from the lead (stream_timer_lead.cpp), its packets in order, segments marked `first`.
double usual_interval(const std::vector<Entry> &lead); // before the sequence is distrusted
bool timestamps_count_frames(const std::vector<Entry> &lead);
double measured_rate(const std::vector<Entry> &lead); // from their places in the audio

} // namespace aptx_host::timer
