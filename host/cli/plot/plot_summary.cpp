/*
 * Turns a stream's measured timing and plotted events into the figures and the short list of
 * moments that its picture shows as text. The output of moment_candidates goes into worst_moments,
 * which ranks and thins it; take_timing and clock_text work on their own. The functions share no
 * state.
 */
#include "plot/plot_summary.h"

#include <stdio.h>

#include <algorithm>

namespace aptx_host {

void take_timing(PlotSummary &summary, const StreamTiming &timing,
                 const std::vector<double> &packet_t) {
    summary.lost_packets = timing.lost_packets;
    summary.lost_seconds = timing.lost_seconds;
    summary.jitter_ms = timing.jitter_ms;
    summary.largest_interval_ms = timing.largest_interval_s * 1000;
    summary.pace = timing.pace;
    // `packet_t` may be empty, so the index is checked first. With no interval found, the place
    // fields keep what they held, 0 in a new summary.
    if (timing.largest_interval_at < packet_t.size() && timing.largest_interval_s > 0) {
        summary.largest_interval_t = packet_t[timing.largest_interval_at];
        summary.largest_interval_packet = timing.largest_interval_at + 1;
    }
}

std::vector<PlotMoment> moment_candidates(const StreamPlot &plot, int32_t rate) {
    std::vector<PlotMoment> out;
    for (const PlotEvent &e : plot.events()) {
        if (e.kind == PlotEvent::lost) {
            out.push_back({PlotMoment::loss, e.t, e.lost_seconds, e.packet, e.samples});
        } else if (e.kind == PlotEvent::resync && rate > 0) {
            // `samples` counts both channels: 960 at 48000 Hz are 480 a channel, so 0.01 s.
            out.push_back({PlotMoment::resync, e.t, double(e.samples / 2) / rate, e.packet, 0});
        }
    }
    // A wait counts once it is twice the payload's duration: less is jitter.
    const double payload_ms = plot.payload_seconds() * 1000;
    const auto &intervals = plot.intervals();
    for (size_t i = 0; i < intervals.size(); ++i) {
        if (payload_ms > 0 && intervals[i].ms > 2 * payload_ms) {
            // With 10 ms payloads, a 25 ms interval is a wait of 0.015 s. Interval 0 ends at
            // packet 2, hence i + 2.
            out.push_back({PlotMoment::wait, intervals[i].t, (intervals[i].ms - payload_ms) / 1000,
                           i + 2, 0}); // the first packet ends no wait
        }
    }
    return out;
}

std::vector<PlotMoment> worst_moments(std::vector<PlotMoment> candidates, double apart,
                                      size_t count) {
    // A wait where audio was lost is that loss: the loss says more.
    std::vector<double> losses;
    for (const PlotMoment &m : candidates) {
        if (m.kind == PlotMoment::loss) losses.push_back(m.t);
    }
    std::sort(losses.begin(), losses.end());
    std::erase_if(candidates, [&](const PlotMoment &m) {
        // Testing the first loss from m.t - apart on is enough, as the later ones are no nearer.
        // With `apart` 2, a wait at 10 goes if a loss lies from 8 to just under 12.
        const auto near = std::lower_bound(losses.begin(), losses.end(), m.t - apart);
        return m.kind == PlotMoment::wait && near != losses.end() && *near < m.t + apart;
    });
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const PlotMoment &a, const PlotMoment &b) { return a.seconds > b.seconds; });
    std::vector<PlotMoment> out;
    // Only moments already kept block a new one. With `apart` 2 and ranked times 10, 11 and 12.5,
    // 11 is dropped but 12.5 stays.
    for (const PlotMoment &m : candidates) {
        if (out.size() == count) break;
        const bool near = std::any_of(out.begin(), out.end(), [&](const PlotMoment &o) {
            return m.t > o.t - apart && m.t < o.t + apart;
        });
        if (!near) out.push_back(m);
    }
    return out;
}

namespace {

// The proleptic Gregorian date of a day counted from 1970-01-01, by eras of 400 years (146097
// days), whose years are counted from March so that the leap day comes last.
void civil_date(int64_t days, int64_t &year, unsigned &month, unsigned &day) {
    days += 719468; // from 0000-03-01
    // Division truncates towards zero, so negative days are shifted to round down: -1 falls in era
    // -1, as its day 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned of_era = unsigned(days - era * 146097);
    // Leap days are taken out before dividing by 365: day 1460, the last of year 3, gives 1459 /
    // 365 = 3, not 4.
    const unsigned year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const unsigned of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // From March, five months run to 153 days: day 31 gives m = 157 / 153 = 1, April, and `day` 31
    // - 31 + 1 = 1.
    const unsigned m = (5 * of_year + 2) / 153;
    day = of_year - (153 * m + 2) / 5 + 1;
    month = m < 10 ? m + 3 : m - 9;
    year = int64_t(year_of_era) + era * 400 + (month <= 2);
}

} // namespace

std::string clock_text(uint64_t unix_us, bool date, int decimals) {
    decimals = std::clamp(decimals, 0, 3);
    const uint64_t seconds = unix_us / 1000000;
    const unsigned in_day = unsigned(seconds % 86400);
    char text[64];
    int n = 0;
    if (date) {
        int64_t year = 0;
        unsigned month = 0, day = 0;
        civil_date(int64_t(seconds / 86400), year, month, day);
        // Even the largest `unix_us` gives a six-digit year, so n stays well inside `text`.
        n = snprintf(text, sizeof text, "%04lld-%02u-%02u ", (long long)year, month, day);
    }
    n += snprintf(text + n, sizeof text - size_t(n), "%02u:%02u:%02u", in_day / 3600,
                  in_day / 60 % 60, in_day % 60);
    std::string out = text;
    if (decimals > 0) {
        // All six digits, then the first `decimals` of them: truncated, as a clock shows.
        char micro[8];
        snprintf(micro, sizeof micro, "%06u", unsigned(unix_us % 1000000));
        out += '.';
        out.append(micro, size_t(decimals));
    }
    return out;
}

} // namespace aptx_host
