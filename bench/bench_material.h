// Payloads for the benchmarks: a clean stream whose length is a whole number of parity cycles,
// so that running through it again and again never looks like lost sync.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "aptx_plugin.h"

namespace aptx_bench {

struct Material {
    bool hd;
    size_t payload_bytes;
    std::vector<uint8_t> groups;
    size_t payloads() const { return groups.size() / payload_bytes; }
    const uint8_t *payload(size_t i) const {
        return groups.data() + (i % payloads()) * payload_bytes;
    }
    double seconds_per_payload() const; // of 44.1 kHz audio
};

const Material &material(bool hd, size_t groups_per_payload);

// A stream opened on the plug-in for the material's variant.
stream_open_result open_stream(bool hd);

// Median nanoseconds of one new_codec_stream over batches of them: a probe of a configuration
// taken (`taken`), or an open of one that is not aptX (SBC's), which is refused. Neither opens a
// stream, so neither may cost more than reading the configuration.
double probe_ns(bool taken);

// The sink the benchmarks install: reads every sample, as a host would.
void install_reading_sink();
int64_t sink_checksum();

} // namespace aptx_bench
