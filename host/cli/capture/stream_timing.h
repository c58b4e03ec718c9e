// A stream's timing, read from its media packets alone: the rate its audio runs at against the
// capture's clock, where audio is missing and for how long, RFC 3550's interarrival jitter and
// the longest wait between packets. Pure: no I/O, and nothing of the rest of the tool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace aptx_host {

// One media packet of a stream, in capture order.
struct TimedPacket {
    uint64_t capture_us = 0;    // capture timestamp, microseconds
    uint32_t frames = 0;        // audio frames per channel it carries (aptX: 4 per codeword group)
    bool rtp = false;           // it carries an RTP header: seq and rtp_timestamp are read
    uint16_t seq = 0;           // RTP sequence number
    uint32_t rtp_timestamp = 0; // RTP timestamp
    bool new_segment = false;   // first packet after an AVDTP Start that followed a Suspend
    uint64_t record = 0;        // the capture record it came in (Wireshark's frame number)
    uint8_t payload_type = 0;   // RTP payload type, where rtp
    uint32_t ssrc = 0;          // RTP SSRC, where rtp
};

// Figures of the packets' pace, named as Wireshark's RTP analysis names them; none cross a pause.
struct PaceFigures {
    size_t intervals = 0; // pairs of packets measured
    double min_delta_ms = 0, mean_delta_ms = 0, max_delta_ms = 0;
    double min_jitter_ms = 0, mean_jitter_ms = 0, max_jitter_ms = 0; // RFC 3550's running value
    uint64_t sequence_errors = 0; // RTP sequence numbers that did not follow the one before
    double clock_drift_ppm = 0;   // the sender's clock against the capture's: + runs fast
};

// Silence to put before a packet so that the audio keeps the capture's time.
struct TimingGap {
    size_t before = 0;    // index of the packet in the list given
    uint64_t frames = 0;  // frames per channel of silence
    bool pause = false;   // between a Suspend and the next Start: silence, not loss
    uint64_t packets = 0; // the packets RTP's sequence shows lost there; 0 for the clock's
};

// Where the capture's clock disagrees with the stream's pace: none of it is filled with silence.
struct ClockEvent {
    enum Kind : uint8_t {
        step,     // the clock jumped ahead with the packets going on at the stream's pace
        backward, // the clock went back
        outlier,  // one packet's stamp disagrees with its neighbours': not the sender's clock
        spliced,  // a gap (loss or pause) longer than the longest fill: nothing filled
    };
    Kind kind = step;
    size_t at = 0;      // index of the packet in the list given
    double seconds = 0; // the jump's size; an outlier's distance from where its neighbours put it
    bool pause = false; // spliced: the gap was a pause between Suspend and Start
};

// The longest single gap that is filled with silence, unless said otherwise.
inline constexpr double kDefaultMaxGapSeconds = 60;

// The most gaps, duplicates and clock events a timing lists (the first, in packet order): as many
// as a stream's report lists events, so that the report's are all there. Their counts and sums
// take in every one.
inline constexpr size_t kMaxTimingEntries = 100000;

struct StreamTiming {
    int rate_from_timing = 0;    // nearest of 16000, 32000, 44100, 48000; 0 when it cannot tell
    double measured_rate = 0;    // frames per second of capture time that it was chosen from
    int rate = 0;                // the rate of `gaps`: the one given, else rate_from_timing
    std::vector<TimingGap> gaps; // in packet order
    double lost_seconds = 0;     // the gaps that are losses, not pauses
    std::optional<uint64_t> lost_packets; // by RTP sequence; none where the packets carry no RTP
    std::vector<size_t> duplicates;       // packets that repeat an RTP sequence number: ignored
    double jitter_ms = 0;                 // RFC 3550 interarrival jitter at the stream's end
    double largest_interval_s = 0;        // the longest wait between packets of one segment
    size_t largest_interval_at = 0;       // index of the packet that ended that wait
    std::vector<ClockEvent> clock;        // in packet order
    PaceFigures pace;
    // What the report says of the packets themselves, so that it needs none of them.
    size_t packets = 0;                 // fed, duplicates among them
    uint64_t frames = 0;                // audio frames per channel they carry, duplicates too
    size_t duplicate_count = 0;         // every one; `duplicates` lists the first of them
    uint64_t first_us = 0, last_us = 0; // capture times of the first and the last packet
    bool rtp = false;                   // the first packet carries RTP: its fields follow
    uint8_t payload_type = 0;
    uint32_t ssrc = 0;
    uint64_t largest_interval_record = 0; // the capture record of packet `largest_interval_at`
};

// `known_rate` is the rate the signalling gave, or 0 where it gave none. No gap longer than
// `max_gap_seconds` is filled: it is spliced, a ClockEvent says so, and its loss still counts.
StreamTiming measure_stream_timing(const std::vector<TimedPacket> &packets, int known_rate = 0,
                                   double max_gap_seconds = kDefaultMaxGapSeconds);

// "clock step of 10800.00 s ahead, not filled": one clock event in the words that the table,
// the JSON and the picture all use; `record` is the capture record of its packet.
std::string describe_clock_event(const ClockEvent &event, uint64_t record);

// The nearest of the A2DP rates aptX runs at, or 0 for a rate of 0 or less.
int nearest_rate(double frames_per_second);

} // namespace aptx_host
