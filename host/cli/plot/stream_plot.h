// What a decoded stream looked like over time, gathered while it is decoded and drawn as an SVG
// picture: the interval between media packets, the packets lost, the payloads in which samples
// were lost to resynchronisation, the damaged capture records, and the audio level.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace aptx_host {

struct PlotEvent {
    enum Kind : uint8_t { lost, resync, damaged };
    Kind kind;
    double t;                // seconds from the stream's start
    uint64_t packet;         // media packet (payload) number, from 1; 0 for a record of no stream
    uint64_t record;         // capture record, 0 for a raw stream
    uint64_t samples;        // samples lost, or packets lost for `lost`
    std::string what;        // for `damaged`: what was wrong with the record
    double lost_seconds = 0; // for `lost`: the audio missing there
};

class StreamPlot {
  public:
    // Level blocks of 20 ms of audio at `rate`.
    explicit StreamPlot(int32_t rate) : rate_(rate), block_frames_(size_t(rate) / 50) {}

    void set_payload_seconds(double s) { payload_seconds_ = s; }
    // A media packet at capture time `t`; the interval is taken from the one before.
    void packet(double t);
    // Delivered interleaved stereo samples, the first of them at time `t`.
    void audio(const int16_t *pcm, size_t samples, double t);
    void event(const PlotEvent &e) { events_.push_back(e); }

    struct Interval {
        double t, ms;
    };
    struct Level {
        float t, left, right; // dBFS, -90 to 0
    };
    const std::vector<Interval> &intervals() const { return intervals_; }
    const std::vector<Level> &levels() const { return levels_; }
    const std::vector<PlotEvent> &events() const { return events_; }
    double payload_seconds() const { return payload_seconds_; }
    double end() const; // the last time anything happened

  private:
    void close_block();

    int32_t rate_;
    size_t block_frames_;
    double payload_seconds_ = 0;
    double last_packet_ = -1;
    std::vector<Interval> intervals_;
    std::vector<Level> levels_;
    std::vector<PlotEvent> events_;
    double block_t_ = 0, next_t_ = 0;
    size_t block_done_ = 0;
    double sum_left_ = 0, sum_right_ = 0;
};

} // namespace aptx_host
