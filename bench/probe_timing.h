// The time of one call that opens nothing (a probe, or a configuration refused), for the
// benchmarks of every build, the Windows DLL's among them: such a call is all there is to time.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "aptx_plugin.h"

namespace aptx_bench {

// Median nanoseconds of one `open(context, &config)` over 31 batches of 10,000; -1 where a call
// answers another status than `status`, which would time another path.
template <typename Open>
double median_open_ns(Open open, void *context, const stream_config &config, int32_t status) {
    constexpr int kBatch = 10000;
    std::vector<double> batches;
    for (int round = 0; round < 31; ++round) {
        int32_t statuses = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            statuses += open(context, &config).status;
        const auto t1 = std::chrono::steady_clock::now();
        if (statuses != status * kBatch) return -1;
        batches.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::nth_element(batches.begin(), batches.begin() + 15, batches.end());
    return batches[15] / kBatch * 1e9;
}

} // namespace aptx_bench
