// A progress bar on standard error, only when that is a terminal and the job is long enough:
// the share done, the bytes, the time taken and an estimate of the time left.
#pragma once

#include <stdint.h>

#include <chrono>

#include "options.h"

namespace aptx_host {

// Whether this run shows progress at all: --progress and --no-progress decide, else -q.
bool progress_wanted(const Options &options);

class Progress {
  public:
    // `total` units of work (bytes of input, or of the passes over it); 0 when unknown (no bar
    // then). Nothing shows below `least` of them: such a job is done in a blink.
    Progress(uint64_t total, bool wanted, uint64_t least = kWorthABar);
    // `done` of the total; `bytes` read of the input, for the bar to name.
    void update(uint64_t done, uint64_t bytes);
    void update(uint64_t done) { update(done, done); }
    void finish();

    static constexpr uint64_t kWorthABar = 4u << 20;

  private:
    using Clock = std::chrono::steady_clock;
    uint64_t total_;
    bool enabled_;
    Clock::time_point start_, shown_at_;
    bool shown_ = false;
    int percent_ = -1;
};

// "1:05", "1:02:03": a duration in whole seconds, as the bar shows it.
const char *clock_text(double seconds, char (&text)[32]);

} // namespace aptx_host
