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
#include "capture/stream_timer.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "capture/stream_timer_parts.h"

namespace aptx_host {

using namespace timer;

struct StreamTimer::State {
    int known_rate;
    double max_gap;
    ClockEvents events;
    ClockReader clock;
    // the RTP sequence
    uint16_t last_seq = 0;
    bool have_seq = false;
    TimedPacket previous; // fed last, for Wireshark's count of sequence errors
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
    std::deque<char> decided;
    std::deque<TimerEvents::Packet> fed;
    TimerEvents timing_events;
    std::vector<StreamEvent> events_made;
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
        if (index > 0) all_rtp &= segment_rtp;
        segment_rtp = true;
        have_seq = false;
    }
    Entry e{index, t, k.frames, k.record, k.rtp_timestamp, k.rtp, first};
    if (k.rtp && have_seq) {
        if (uint16_t(last_seq - k.seq) <= kLateSequence) {
            if (duplicates.size() < kMaxTimingEntries) duplicates.push_back(index);
            ++out.duplicate_count;
            verdict(index).duplicate = true;
            mark(index);
            return;
        }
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
    if (!e.first && double(e.lost + 1) * usual > e.t - before_t + kSequenceSlack) e.lost = 0;
    before_t = e.t;
}

// The audio of RTP's lost packets, and each packet's place in its segment.
void StreamTimer::State::place(Entry &e) {
    if (e.first) at = 0;
    if (e.lost != 0) {
        const uint32_t step = e.ts - before.ts;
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

void StreamTimer::State::decide() {
    led = true;
    usual = usual_interval(lead);
    for (Entry &e : lead)
        distrust(e);
    by_timestamp = timestamps_count_frames(lead);
    for (Entry &e : lead)
        place(e);
    out.measured_rate = measured_rate(lead);
    out.rate_from_timing = nearest_rate(out.measured_rate);
    out.rate = known_rate > 0 ? known_rate : out.rate_from_timing;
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
    decided[index - base] = 1;
    while (released < base + verdicts.size() && decided[released - base]) {
        const size_t i = released++;
        timing_events.release(i, fed[i - base], verdicts[i - base], out.rate, events.at(i));
    }
}

void StreamTimer::State::flow(const Entry &e) {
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
    } else if (s.previous.rtp && p.rtp && !p.new_segment && uint16_t(s.previous.seq + 1) != p.seq) {
        // As Wireshark's RTP analysis counts them, a Start restarting the count.
        ++out.pace.sequence_errors;
    }
    s.previous = p;
    out.last_us = p.capture_us;
    out.frames += p.frames;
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
    if (s.base >= s.released) return false;
    v = s.verdicts.front();
    s.verdicts.pop_front();
    s.decided.pop_front();
    s.fed.pop_front();
    ++s.base;
    return true;
}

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
        while (timer.next(v)) {
        }
    }
    return timer.finish();
}

} // namespace aptx_host
