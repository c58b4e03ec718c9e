// A progress bar on standard error, only when that is a terminal and the job is long enough.
#pragma once

#include <stdint.h>

namespace aptx_host {

class Progress {
  public:
    // `total` bytes of input; 0 when unknown (no bar then).
    Progress(uint64_t total, bool quiet);
    void update(uint64_t done);
    void finish();

  private:
    uint64_t total_;
    bool enabled_;
    int shown_ = -1;
};

} // namespace aptx_host
