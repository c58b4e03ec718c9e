#include "plot/stream_plot.h"

#include <math.h>

#include <algorithm>

namespace aptx_host {
namespace {

float dbfs(double sum_of_squares, size_t n) {
    if (n == 0 || sum_of_squares <= 0) return -90.0f;
    const double rms = sqrt(sum_of_squares / double(n)) / 32768.0;
    return float(std::clamp(20 * log10(rms), -90.0, 0.0));
}

} // namespace

void StreamPlot::packet(double t) {
    if (last_packet_ >= 0) intervals_.push_back({t, (t - last_packet_) * 1000});
    last_packet_ = t;
}

void StreamPlot::audio(const int16_t *pcm, size_t samples, double t) {
    // Audio starts where its packet's time says, once that is half a block away from where the
    // audio before it ended: a gap in the stream is a gap in the picture, and a burst of packets
    // is audio received in a burst.
    const double half_block = 0.5 * double(block_frames_) / rate_;
    if (block_done_ == 0 || t > next_t_ + half_block || t < next_t_ - half_block) {
        if (block_done_ > 0) close_block();
        block_t_ = next_t_ = t;
    }
    for (size_t i = 0; i + 1 < samples; i += 2) {
        sum_left_ += double(pcm[i]) * pcm[i];
        sum_right_ += double(pcm[i + 1]) * pcm[i + 1];
        if (++block_done_ == block_frames_) {
            close_block();
            block_t_ = next_t_ + double(i / 2 + 1) / rate_;
        }
    }
    next_t_ += double(samples / 2) / rate_;
}

void StreamPlot::close_block() {
    levels_.push_back(
        {float(block_t_), dbfs(sum_left_, block_done_), dbfs(sum_right_, block_done_)});
    sum_left_ = sum_right_ = 0;
    block_done_ = 0;
}

double StreamPlot::end() const {
    double t = std::max(next_t_, last_packet_);
    for (const PlotEvent &e : events_)
        t = std::max(t, e.t);
    return t;
}

} // namespace aptx_host
