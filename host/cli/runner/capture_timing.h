// Each stream's timing, measured in the one pass over the capture as its packets come: a gap's
// silence goes before the packet after it, so the decode asks, packet by packet, what the timer
// has decided of each before it decodes it; a stream found by content has its rate from it. Once
// the capture is read, every stream's figures for the report.
#pragma once

#include <stdint.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "capture/a2dp_media.h"
#include "capture/capture_notes.h"
#include "capture/stream_timer.h"
#include "capture/stream_timing.h"
#include "decode/stream_rate.h"
#include "options.h"
#include "runner/stream_places.h"

namespace aptx_host {

// Where a stream's events that its capture tells (cut and set-aside packets, damaged records,
// its reconfiguration) fall: asked about as the stream runs, so that its packets need not stay.
struct StreamAsked {
    StreamPlaces places;
    std::vector<size_t> cuts, copies; // slots, by list index, of those asked while it ran
    size_t anomalies_from = 0;        // the capture's damaged records asked about while it ran:
    std::vector<size_t> anomalies;    // their slots, from that one on
    bool reconfiguration_asked = false;
    size_t reconfiguration = 0;
};

struct CaptureTiming {
    // By stream number less one, every codec's; an empty timing for a stream with no media.
    std::vector<StreamTiming> streams;
    std::vector<std::vector<StreamEvent>> events; // each stream's timing's own, in packet order
    std::vector<StreamAsked> asked;
    std::vector<std::vector<TimedPacket>> packets; // each stream's, as timed: with --plot only
    std::vector<uint64_t> frames;   // audio frames per channel each stream's packets carry
    std::vector<uint64_t> payloads; // payloads each stream's packets handed on
    std::vector<StreamRate> rates;  // each stream's rate (stream_rate) and how it was found
};

// Every stream's timer, by stream number less one.
class CaptureTimer {
  public:
    explicit CaptureTimer(const Options &options) : options_(options) {}

    // The capture's damaged records, as the analyzer lists them while the pass runs.
    void watch(const std::vector<AnomalyEvent> *anomalies) { anomalies_ = anomalies; }
    // A media packet of `stream` as the media layer hands it on, every codec's.
    void packet(const CaptureStream &stream, const TimedPacket &packet);
    // An event at capture time `us` in stream `index`: its slot in the stream's places.
    size_t ask(size_t index, uint64_t us);
    // The verdict on stream `index`'s oldest packet not yet asked about, where it is decided.
    bool next(size_t index, PacketVerdict &verdict);
    // The stream has ended, or the capture has: its figures are final, and next() gives the
    // verdicts still to come. Again, or for a stream without packets, it does nothing.
    void finish(const CaptureStream &stream);
    // The stream's decode has taken every verdict: it keeps only what later events need.
    void close(size_t index);
    bool finished(size_t index) const;

    // The stream's rate and where it came from, as far as its timing tells yet.
    StreamRate rate(const CaptureStream &stream) const;
    // The rate its gaps count frames at, once its timer is settled.
    int gap_rate(size_t index) const;
    // Its figures, once finished; null before.
    const StreamTiming *timing(size_t index) const;

    // After the capture's end: every stream's, each finished first.
    CaptureTiming take(const std::vector<CaptureStream> &streams);

  private:
    struct Stream {
        std::optional<StreamTimer> timer;
        bool finished = false, closed = false;
        std::vector<TimedPacket> packets; // each, as timed, for the picture (--plot)
        std::deque<uint64_t> undecided;   // capture times of those fed, not yet decided
        StreamTiming timing;
        std::vector<StreamEvent> events;
        StreamAsked asked;
        bool asking = false; // it has had a packet: what its capture tells is asked about
    };
    void ask_about(Stream &t, const CaptureStream &s);

    const Options &options_;
    const std::vector<AnomalyEvent> *anomalies_ = nullptr;
    std::vector<Stream> streams_;
};

// Whether stream `index`'s packets could be timed against the capture's clock: then the time
// lost and the jitter hold.
bool was_timed(const CaptureTiming &timing, size_t index);
// The audio stream `index`'s packets carry, where its timing found its rate; else 0.
double packets_audio_seconds(const CaptureTiming &timing, size_t index);

} // namespace aptx_host
