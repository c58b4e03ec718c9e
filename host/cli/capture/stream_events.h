// What happened in a stream, one record per moment, each pinned to the capture record that shows
// it (Wireshark's frame number for the same file), so that a reader can go from the tool's
// finding to the packet. Pure: built from the stream's timed packets and its timing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/stream_timing.h"

namespace aptx_host {

enum class EventKind {
    loss,            // audio missing before a packet: by RTP's sequence or the capture's clock
    late,            // a long wait for a packet, nothing lost: jitter a buffer absorbs
    resync,          // a payload that lost samples to resynchronisation
    damaged,         // a capture record that could not be used, in the stream's time
    cut,             // a media packet cut short when captured
    duplicate,       // a packet captured twice, or one that repeats an RTP sequence number
    pause,           // AVDTP Suspend to Start: silence, not loss
    clock_step,      // the capture's clock jumped, ahead or back, the packets at their pace
    stray_timestamp, // one packet's stamp that the packets around it disagree with
    spliced,         // a gap longer than --max-gap: not filled, the audio on either side joined
    reconfiguration, // an AVDTP Reconfigure started this stream
};

// A wait longer than this many of the stream's mean interval, with nothing lost, is late: a
// sender may send a long and a short packet back to back, so neither the packet before nor the
// median interval is the measure.
inline constexpr double kLateIntervals = 3.0;

// A step of the clock, a stray stamp or a spliced gap: those said in words (`detail`) by the
// table, the JSON and the picture alike.
bool is_clock_event(EventKind kind);

// "loss", "late", ..., "clock_step": the name in the JSON and in Wireshark's field.
const char *event_kind_name(EventKind kind);

struct StreamEvent {
    EventKind kind = EventKind::loss;
    uint64_t frame = 0;        // 1-based capture record, as Wireshark's frame.number
    uint64_t capture_us = 0;   // its capture time, microseconds since the Unix epoch
    double stream_seconds = 0; // from the stream's first media packet
    uint64_t position = 0;     // samples per channel of audio before it, gaps filled with silence
    std::optional<double> lost_seconds;   // loss, pause: the audio missing
    std::optional<uint64_t> lost_packets; // loss by RTP: the packets missing
    std::optional<std::string> known_by;  // loss: "rtp" or "clock"
    std::optional<double> interval_ms;    // late: the wait that ended here
    // clock_step: its size, back negative; stray_timestamp: how far off the stamp is
    std::optional<double> clock_seconds;
    std::optional<uint64_t> samples; // resync: the samples left out
    std::string detail;              // damaged: what was wrong with the record
};

// Where each of a stream's packets stands, to place anything else that happened in it.
class StreamClock {
  public:
    StreamClock(const std::vector<TimedPacket> &packets, const StreamTiming &timing);

    // An event at packet `index`, its frame, times and audio position filled in.
    StreamEvent at_packet(EventKind kind, size_t index) const;
    // An event at capture time `us` in record `frame`, placed at the first packet not before it.
    StreamEvent at_time(EventKind kind, uint64_t frame, uint64_t us) const;
    // The packet captured at `us` (the first of them), or none.
    std::optional<size_t> packet_at(uint64_t us) const;
    bool covers(uint64_t us) const;

  private:
    const std::vector<TimedPacket> &packets_;
    std::vector<uint64_t> position_; // by packet
};

// Losses, pauses, late packets and duplicates, as the timing found them, in packet order.
std::vector<StreamEvent> timing_events(const StreamClock &clock,
                                       const std::vector<TimedPacket> &packets,
                                       const StreamTiming &timing);

// Events in capture order (by frame, then kind), kept to at most `most`.
void order_events(std::vector<StreamEvent> &events, size_t most);

} // namespace aptx_host
