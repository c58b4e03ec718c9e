// Each stream's timing, measured in the one pass over the capture as its packets come: a gap's
// silence goes before the packet after it, so the decode asks, packet by packet, what the timer
// has decided of each before it decodes it; a stream found by content has its rate from it. Once
// the capture is read, every stream's figures for the report.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/a2dp_media.h"
#include "capture/stream_timer.h"
#include "capture/stream_timing.h"
#include "decode/stream_rate.h"
#include "options.h"

namespace aptx_host {

struct CaptureTiming {
    // By stream number less one, every codec's; an empty timing for a stream with no media.
    std::vector<StreamTiming> streams;
    std::vector<std::vector<TimedPacket>> packets; // each stream's, as timed
    std::vector<uint64_t> frames;   // audio frames per channel each stream's packets carry
    std::vector<uint64_t> payloads; // payloads each stream's packets handed on
    std::vector<StreamRate> rates;  // each stream's rate (stream_rate) and how it was found
};

// Every stream's timer, by stream number less one.
class CaptureTimer {
  public:
    explicit CaptureTimer(const Options &options) : options_(options) {}

    // A media packet of `stream` as the media layer hands it on, every codec's.
    void packet(const CaptureStream &stream, const TimedPacket &packet);
    // The verdict on stream `index`'s oldest packet not yet asked about, where it is decided.
    bool next(size_t index, PacketVerdict &verdict);
    // The stream has ended, or the capture has: its figures are final, and next() gives the
    // verdicts still to come. Again, or for a stream without packets, it does nothing.
    void finish(size_t index);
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
        // Its first packet carries RTP and no framing that is read: its packets' length comes
        // from all their timestamps, so they are timed once the stream has ended.
        bool deferred = false, finished = false;
        std::vector<TimedPacket> packets; // each, as timed, for the report
        StreamTiming timing;
    };
    const Options &options_;
    std::vector<Stream> streams_;
};

// Whether stream `index`'s packets could be timed against the capture's clock: then the time
// lost and the jitter hold.
bool was_timed(const CaptureTiming &timing, size_t index);
// The audio stream `index`'s packets carry, where its timing found its rate; else 0.
double packets_audio_seconds(const CaptureTiming &timing, size_t index);

} // namespace aptx_host
