// What the decode unit tells a stream's picture while it decodes: the audio with its payload's
// tag, and what each payload lost. Raw streams and capture streams place these in time their
// own way.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "plot/plot_svg.h"

namespace aptx_host {

class StreamPicture {
  public:
    virtual ~StreamPicture() = default;
    virtual void audio(const int16_t *pcm, size_t samples, uint64_t tag) = 0;
    // After each payload: the samples it lost to resynchronisation.
    virtual void decoded(uint64_t tag, uint64_t lost_samples) = 0;
    virtual std::string svg(const PlotTitle &title) const = 0;
};

} // namespace aptx_host
