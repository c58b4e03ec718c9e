#include "progress.h"

#include <stdio.h>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace aptx_host {

namespace {
constexpr uint64_t kWorthABar = 4u << 20; // inputs below this decode in a blink
}

Progress::Progress(uint64_t total, bool quiet)
    : total_(total), enabled_(!quiet && total >= kWorthABar && isatty(fileno(stderr))) {}

void Progress::update(uint64_t done) {
    if (!enabled_) return;
    const int percent = int(done * 100 / total_);
    if (percent == shown_) return;
    shown_ = percent;
    const int width = 40;
    const int filled = percent * width / 100;
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
            width - filled, "", percent);
    fflush(stderr);
}

void Progress::finish() {
    if (enabled_ && shown_ >= 0) fprintf(stderr, "\r%*s\r", 48, "");
}

} // namespace aptx_host
