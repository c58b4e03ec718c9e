/*
 * Draws a one-line progress bar on standard error and redraws it in place. The constructor decides
 * once whether anything shows; after the first drawing, update() draws again only when the
 * percentage has changed and enough time has passed, and finish() wipes the line.
 */
#include "decode/progress.h"

#include <stdio.h>

#include "output/file_identity.h"

namespace aptx_host {
namespace {

// Often enough that the clock moves, seldom enough that the terminal costs nothing.
constexpr auto kRedraw = std::chrono::milliseconds(200);
// An estimate from the first moments would only jump about.
constexpr double kEstimateAfter = 1.0;

void size_text(uint64_t bytes, char (&text)[32]) {
    if (bytes >= 10u << 20)
        snprintf(text, sizeof text, "%llu MB", (unsigned long long)(bytes >> 20));
    else
        snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1 << 20));
}

} // namespace

bool progress_wanted(const Options &o) {
    return o.progress == ProgressBar::shown ||
           (o.progress == ProgressBar::unless_quiet && !o.quiet);
}

const char *clock_text(double seconds, char (&text)[32]) {
    // Rounded to the nearest second: 3,724.6 becomes 3,725 and reads 1:02:05. A negative duration
    // reads 0:00.
    const unsigned long s = seconds > 0 ? (unsigned long)(seconds + 0.5) : 0;
    if (s >= 3600)
        snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    return text;
}

Progress::Progress(uint64_t total, bool wanted, uint64_t least)
    : total_(total), enabled_(wanted && total > 0 && total >= least && is_terminal(stderr)),
      start_(Clock::now()) {}

void Progress::update(uint64_t done, uint64_t bytes) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // done is capped so that the bar stops at 100%. total_ is above zero here, as the bar is
    // otherwise disabled.
    const int percent = int((done > total_ ? total_ : done) * 100 / total_);
    if (shown_ && (percent == percent_ || now - shown_at_ < kRedraw)) return;
    shown_ = true;
    percent_ = percent;
    shown_at_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    char read[32], taken[32], left[48] = "";
    size_text(bytes, read);
    clock_text(elapsed, taken);
    // These bounds keep the divisor above zero and the unsigned difference from wrapping. After 2
    // s with a quarter done, 2 * 75 / 25 gives 6 s left.
    if (elapsed >= kEstimateAfter && done > 0 && done < total_) {
        char estimate[32];
        snprintf(left, sizeof left, ", %s left",
                 clock_text(elapsed * double(total_ - done) / double(done), estimate));
    }
    // At 50% the bar is 15 marks and 15 spaces.
    const int width = 30, filled = percent * width / 100;
    // Within 79 columns, and the line's end cleared of a longer one before it.
    fprintf(stderr, "\r[%.*s%*s] %3d%% %s, %s%s\033[K", filled, "##############################",
            width - filled, "", percent, read, taken, left);
    fflush(stderr);
}

void Progress::finish() {
    if (enabled_ && shown_) fputs("\r\033[K", stderr);
    // With this cleared, the next update() would draw at once instead of waiting.
    shown_ = false;
}

} // namespace aptx_host
