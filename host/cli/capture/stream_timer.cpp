// The timer's own stages: the RTP sequence, the lead and the verdicts; the rule they follow is
// stated in stream_timer_parts.h.
#include "capture/stream_timer.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "capture/stream_timer_parts.h"

namespace aptx_host {

using namespace timer;

// A packet goes through ClockReader, then sequence(), and waits in `lead` until decide() has read
// the rate and usual interval from it. From there distrust(), place() and flow() pass it to the
// SegmentWalk, whose results fill its verdict, and mark() releases verdicts in packet order. Once
// the lead is decided, later packets take the same path one by one.
struct StreamTimer::State {
    int known_rate;
    double max_gap;
    ClockEvents events;
    ClockReader clock;
    // the RTP sequence
    uint16_t last_seq = 0;
    bool have_seq = false;
    TimedPacket previous; // fed last, for Wireshark's count of sequence errors
    // A codec whose framing is not read: each packet is taken to carry what the RTP timestamps
    // step by, the median step of the lead's packets in sequence.
    bool from_timestamps = false;
    uint32_t step_frames = 0;
    std::vector<uint32_t> steps;
    uint64_t unframed = 0; // packets with no frames fed before the lead was read
    // Before decide() sets `step_frames` this leaves 0 as 0; decide() and mark() apply it again to
    // packets fed earlier.
    uint32_t frames_of(uint32_t frames) const { return frames == 0 ? step_frames : frames; }
    uint64_t first_record = 0;
    std::vector<size_t> duplicates;
    // the lead, then what it decided
    std::vector<Entry> lead;
    bool led = false, by_timestamp = false;
    double usual = 0;
    std::optional<SegmentWalk> walk;
    std::optional<StreamFigures> figures;
    // each packet's audio in its segment, past the lead
    Entry before{};
    double before_t = 0;
    uint64_t at = 0, lost = 0;
    bool segment_rtp = true, all_rtp = true;
    // verdicts from packet `base` on
    std::deque<PacketVerdict> verdicts;
    // `verdicts`, `decided` and `fed` run in parallel, their front being packet `base`. They must
    // be pushed and popped together, or verdict() would reach the wrong packet.
    std::deque<char> decided;
    std::deque<TimerEvents::Packet> fed;
    TimerEvents timing_events;
    std::vector<StreamEvent> events_made;
    // `read` numbers the next packet out of the clock reader, and `released` is the first packet
    // whose verdict is still open, so `base` never passes `released`.
    size_t base = 0, read = 0, released = 0;
    StreamTiming out;
    bool finished = false;

    void sequence(const TimedPacket &k, double t);
    void decide();
    void distrust(Entry &e);
    void place(Entry &e);
    void flow(const Entry &e);
    void drain_clock();
    void drain_walk();
    PacketVerdict &verdict(size_t index) { return verdicts[index - base]; }
    void mark(size_t index);
};

// Duplicates set aside, the packets cut into segments, and the RTP sequence's losses found.
void StreamTimer::State::sequence(const TimedPacket &k, double t) {
    const size_t index = read++;
    const bool first = index == 0 || k.new_segment;
    if (first) {
        // Folds in the segment just ended; finish() adds the last one. Sequence numbers are not
        // compared across a segment start.
        if (index > 0) all_rtp &= segment_rtp;
        segment_rtp = true;
        have_seq = false;
    }
    Entry e{index, t, frames_of(k.frames), k.record, k.rtp_timestamp, k.rtp, first};
    if (k.rtp && have_seq) {
        // The distance behind is taken modulo 65536, so it survives the wrap: last 3 and now 65534
        // is 5 behind, and 0 is an exact repeat. Such a packet returns early and leaves `last_seq`
        // alone, so the packet after it is still measured from the highest place reached.
        if (uint16_t(last_seq - k.seq) <= kLateSequence) {
            if (duplicates.size() < kMaxTimingEntries) duplicates.push_back(index);
            ++out.duplicate_count;
            verdict(index).duplicate = true;
            mark(index);
            return;
        }
        // Last 65534 and now 2 is 4 ahead, so 3 were lost. A distance of 0x8000 or more reads as a
        // step back and counts no loss, but the sequence goes on from the new number.
        const uint16_t ahead = uint16_t(k.seq - last_seq);
        if (ahead < 0x8000) e.lost = ahead - 1u;
    }
    have_seq = k.rtp;
    last_seq = k.seq;
    segment_rtp &= k.rtp;
    if (!led) {
        lead.push_back(e);
        if (lead.size() >= kTimerLead) decide();
        return;
    }
    distrust(e);
    place(e);
    flow(e);
}

// Jumps ahead in the sequence that the time passed cannot hold are restarts, not losses.
void StreamTimer::State::distrust(Entry &e) {
    // A loss of 9 at a usual interval of 10 ms needs ten intervals, 0.1 s, since the packet
    // before, with kSequenceSlack allowed for. If less time passed, the loss is dropped.
    if (!e.first && double(e.lost + 1) * usual > e.t - before_t + kSequenceSlack) e.lost = 0;
    before_t = e.t;
}

// The audio of RTP's lost packets, and each packet's place in its segment.
void StreamTimer::State::place(Entry &e) {
    if (e.first) at = 0;
    if (e.lost != 0) {
        const uint32_t step = e.ts - before.ts;
        // With `before` at timestamp 1000 holding 128 frames and this packet at 1512, the step is
        // 512 and 384 frames are missing. Where timestamps do not count frames, or go back, 3 lost
        // packets are taken as 3 * 128, the same 384.
        e.missing = by_timestamp && step > before.frames && step < 0x80000000u
                        ? step - before.frames
                        : e.lost * before.frames;
    }
    at += e.missing;
    e.rel = at;
    at += e.frames;
    lost += e.lost;
    before = e;
}

// Runs once, when the lead is full or from finish() for a shorter stream. The order matters:
// frames are completed first, the usual interval serves distrust(), the cleaned losses and
// `by_timestamp` serve place(), and the rate is measured from the placed packets.
void StreamTimer::State::decide() {
    led = true;
    if (!steps.empty()) {
        // A partial sort is enough for the median. With an even count it takes the upper middle
        // one: 128, 128, 256, 256 gives 256.
        std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
        step_frames = steps[steps.size() / 2];
        for (Entry &e : lead)
            e.frames = frames_of(uint32_t(e.frames));
    }
    out.frames += unframed * step_frames;
    steps = {};
    usual = usual_interval(lead);
    for (Entry &e : lead)
        distrust(e);
    by_timestamp = timestamps_count_frames(lead);
    for (Entry &e : lead)
        place(e);
    out.measured_rate = measured_rate(lead);
    out.rate_from_timing = nearest_rate(out.measured_rate);
    out.rate = known_rate > 0 ? known_rate : out.rate_from_timing;
    // Without a rate neither the walk nor the figures exist, which flow(), finish() and held()
    // check for.
    if (out.rate > 0) {
        walk.emplace(out.rate);
        figures.emplace(out.rate, max_gap);
    }
    std::vector<Entry> led_entries;
    led_entries.swap(lead);
    for (const Entry &e : led_entries)
        flow(e);
}

// Verdicts are final in packet order: a duplicate decided early waits for those before it.
void StreamTimer::State::mark(size_t index) {
    // If packet 7 is a duplicate and is decided before 5 and 6, it waits, and the call that
    // decides the last of those releases all that are ready. Packet 0 is never a duplicate and
    // stays open until decide(), so nothing is released before the rate and `step_frames` are
    // settled.
    decided[index - base] = 1;
    while (released < base + verdicts.size() && decided[released - base]) {
        const size_t i = released++;
        TimerEvents::Packet p = fed[i - base];
        p.frames = frames_of(p.frames);
        timing_events.release(i, p, verdicts[i - base], out.rate, events.at(i));
    }
}

void StreamTimer::State::flow(const Entry &e) {
    // Taken before the check for a rate, so the list of backward steps is emptied even when no
    // figures will use it.
    const auto backward = events.take_backward();
    if (!walk) { // no rate: nothing is filled
        mark(e.index);
        return;
    }
    for (const auto &b : backward)
        figures->backward(b.first, b.second);
    walk->entry(e);
    drain_walk();
}

void StreamTimer::State::drain_walk() {
    Walked w;
    // The walk may hold entries back, so one entry in can bring out none or several, and each is
    // marked only after its verdict is filled.
    while (walk->next(w)) {
        figures->walked(w, verdict(w.entry.index), events);
        mark(w.entry.index);
    }
}

void StreamTimer::State::drain_clock() {
    ClockReader::Timed t;
    while (clock.next(t))
        sequence(t.packet, t.t);
}

StreamTimer::StreamTimer(int known_rate, double max_gap_seconds)
    : state_(std::make_unique<State>()) {
    state_->known_rate = known_rate;
    state_->max_gap = max_gap_seconds;
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to destroy it.
StreamTimer::~StreamTimer() = default;
StreamTimer::StreamTimer(StreamTimer &&) noexcept = default;
StreamTimer &StreamTimer::operator=(StreamTimer &&) noexcept = default;

void StreamTimer::packet(const TimedPacket &p) {
    State &s = *state_;
    StreamTiming &out = s.out;
    if (out.packets == 0) {
        out.first_us = p.capture_us;
        out.rtp = p.rtp;
        out.payload_type = p.payload_type;
        out.ssrc = p.ssrc;
        s.first_record = p.record;
        s.from_timestamps = p.rtp && p.frames == 0;
    } else if (s.previous.rtp && p.rtp && !p.new_segment && uint16_t(s.previous.seq + 1) != p.seq) {
        // As Wireshark's RTP analysis counts them, a Start restarting the count.
        ++out.pace.sequence_errors;
    }
    if (s.from_timestamps && !s.led && out.packets > 0) {
        const uint32_t step = p.rtp_timestamp - s.previous.rtp_timestamp;
        // Only neighbours in sequence count: a lost packet between two would double the step. Both
        // differences wrap, so a counter passing its maximum still gives the right step.
        if (uint16_t(p.seq - s.previous.seq) == 1 && step < 0x80000000u) s.steps.push_back(step);
    }
    s.previous = p;
    out.last_us = p.capture_us;
    if (!s.led && p.frames == 0)
        ++s.unframed;
    else
        out.frames += s.frames_of(p.frames);
    // The packet's slots must exist before the clock reader is drained, since that can already
    // decide packets.
    s.verdicts.push_back({});
    s.verdicts.back().index = out.packets++;
    s.decided.push_back(0);
    s.fed.push_back({p.record, p.capture_us, p.frames, p.new_segment});
    s.clock.packet(p, s.events);
    s.drain_clock();
}

bool StreamTimer::settled() const { return state_->known_rate > 0 || state_->led; }

int StreamTimer::rate() const {
    return state_->known_rate > 0 ? state_->known_rate : state_->led ? state_->out.rate : 0;
}

int StreamTimer::rate_from_timing() const { return state_->led ? state_->out.rate_from_timing : 0; }

bool StreamTimer::next(PacketVerdict &v) {
    State &s = *state_;
    // `released` moves only in mark(), so a packet decided out of turn is not handed out yet.
    if (s.base >= s.released) return false;
    v = s.verdicts.front();
    s.verdicts.pop_front();
    s.decided.pop_front();
    s.fed.pop_front();
    ++s.base;
    return true;
}

// Each stage is flushed in the order packets pass through it: the clock reader gives up its last
// stamps, a short lead is decided, then the walk and the figures close. The result is a copy, so
// rate() still answers afterwards.
StreamTiming StreamTimer::finish() {
    State &s = *state_;
    s.clock.finish(s.events);
    s.drain_clock();
    if (!s.led) s.decide();
    StreamTiming &out = s.out;
    if (s.walk) {
        for (const auto &b : s.events.take_backward())
            s.figures->backward(b.first, b.second);
        s.walk->finish();
        s.drain_walk();
        s.figures->finish(out);
    }
    if (out.largest_interval_at == 0) out.largest_interval_record = s.first_record;
    // Set only if every segment, the last included, was RTP throughout; otherwise the count would
    // cover just part of the stream.
    if (out.packets > 0 && s.all_rtp && s.segment_rtp) out.lost_packets = s.lost;
    out.duplicates = std::move(s.duplicates);
    out.clock = s.events.take();
    s.events_made = s.timing_events.finish(out.rate);
    s.finished = true;
    return out;
}

std::vector<StreamEvent> StreamTimer::take_events() { return std::move(state_->events_made); }

size_t StreamTimer::held() const {
    const State &s = *state_;
    return s.clock.held() + s.lead.size() + (s.walk ? s.walk->held() : 0) +
           (s.figures ? s.figures->held() : 0) + s.verdicts.size() + s.duplicates.size() +
           +s.events.held() + s.timing_events.held();
}

StreamTiming measure_stream_timing(const std::vector<TimedPacket> &packets, int known_rate,
                                   double max_gap_seconds) {
    StreamTimer timer(known_rate, max_gap_seconds);
    PacketVerdict v;
    for (const TimedPacket &p : packets) {
        timer.packet(p);
        // Verdicts are taken and dropped so they do not pile up; only the figures from finish()
        // are wanted here.
        while (timer.next(v)) {
        }
    }
    return timer.finish();
}

} // namespace aptx_host
