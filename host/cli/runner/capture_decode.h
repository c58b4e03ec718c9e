// The decode of a capture's aptX streams within its one pass: each stream's packets are held
// until its timer has decided them (the silence before each, or that it is a copy), then decoded
// into the stream's output. A stream's output is open from its first decided packet until the
// stream ends, so that only the streams running at once hold a file open.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "capture/a2dp_media.h"
#include "decode/stream_decoder.h"
#include "input/capture_origin.h"
#include "options.h"
#include "plot/capture_plot.h"
#include "report/stream_report.h"
#include "runner/capture_events.h"
#include "runner/capture_timing.h"

namespace aptx_host {

// A packet waiting for the timer's verdict: what the timer read of it, and its payload.
struct HeldPacket {
    TimedPacket timed;
    std::vector<uint8_t> payload;
};

struct StreamOutput {
    std::unique_ptr<StreamDecoder> unit;
    CapturePlot *plot = nullptr; // the unit's picture, with --plot
    bool failed = false, finished = false;
    bool skipped = false; // not decoded at the rate its timing tells (or none)
    bool started = false; // its decode started, at the rate its timing told
    // The stream's record, as its decode fills it from its start on: how its rate was found and
    // what the decode said (kDecoded until it says otherwise); once the plug-in opened it, the
    // unit's figures (the rate it opened at, 0 where the plug-in was not loaded). The capture's
    // and the timing's facts join them once the capture is read.
    StreamReport report;
    DecodeResult decoded; // the unit's, once it ended
    std::vector<ResyncMark> resyncs;
    std::deque<HeldPacket> held;        // in packet order, from the first not yet decoded
    std::deque<PacketVerdict> verdicts; // the timer's on the first of them, not yet acted on
};

class CaptureDecode {
  public:
    CaptureDecode(const Options &options, const CaptureOrigin &input, CaptureTimer &timer)
        : options_(options), input_(input), timer_(timer) {}

    // A media packet of its stream, once the timer has it: held where the stream decodes, and
    // what the timer has decided decoded.
    void packet(const MediaPacket &packet, const TimedPacket &timed);
    // The stream's timer is finished: what it still held decodes, and the stream ends.
    void ended(const CaptureStream &stream);

    // By stream number less one; a deque, since units hold on to their element.
    std::deque<StreamOutput> &outputs() { return outputs_; }
    const std::deque<StreamOutput> &outputs() const { return outputs_; }
    bool plugin_failed() const { return plugin_failed_; }
    bool output_failed() const { return output_failed_; }
    // An output written after the pass (a picture) failed.
    void set_output_failed() { output_failed_ = true; }

  private:
    void decided(const CaptureStream &s);
    void decode(const CaptureStream &s, StreamOutput &out, const HeldPacket &packet,
                const PacketVerdict &verdict);
    void start(const CaptureStream &s, StreamOutput &out, const StreamRate &rate);
    void start_failed(StreamOutput &out, const Failure &failure);
    void failed(StreamOutput &out, const std::string &said);
    void output_failed(StreamOutput &out, const std::string &message);
    void finish(StreamOutput &out);

    const Options &options_;
    const CaptureOrigin &input_;
    CaptureTimer &timer_;
    std::deque<StreamOutput> outputs_;
    bool plugin_failed_ = false, output_failed_ = false;
};

} // namespace aptx_host
