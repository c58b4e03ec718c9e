#pragma once

#include <stdint.h>

#include "aptx_backend.h"
#include "aptx_plugin.h"
#include "codec_library.h"
#include "decode_budget.h"

namespace aptx {

// Groups that may be held back after damage near a payload's end, while the cycle search waits
// for the next payload, and how many of that payload's first groups it reads with them.
inline constexpr uint32_t kHeldGroups = 64;
inline constexpr uint32_t kLookGroups = 64;
// Groups in step that a resumption must be followed by before it is trusted when there is a
// choice: three cycles.
inline constexpr uint32_t kConfirmGroups = 24;
// The most groups of a payload, from a damaged group on, that may show no cycle at all and still
// be waited out as a burst of noise; past that the decoder's own search gets them.
inline constexpr uint32_t kLongestBurst = 256;

} // namespace aptx

// One open stream: a single zero-filled block that holds both buffers, so decoding allocates
// nothing. The host only passes it back (the interface header calls it opaque); the fields up to
// pcm16 keep the documented order and widths, which the record's test pins, and the plug-in's own
// state follows them.
struct codec_stream {
    void *host_context;
    uint8_t ready;
    aptx_context *decoder;
    uint8_t hd;
    int32_t sample_rate;
    uint8_t channels;
    uint32_t frames_delivered; // wraps modulo 2^32
    uint8_t pcm24[aptx::kPcm24Bytes];
    int16_t pcm16[aptx::kPcm16Samples];

    const aptx::CodecLibrary *library; // the decoder library's build that `decoder` comes from
    // Leading groups the decoder may still withhold; it never exceeds the decoder's own count,
    // which a resynchronisation can raise again, so it only ever under-estimates the room needed.
    uint8_t leading_left;
    // Where the decoder stands in the 8-group parity cycle, while that is known: from the open
    // on, and again after each payload it ends in sync.
    uint8_t cycle_position;
    uint8_t cycle_known;
    // Groups from a damaged group on that were too few to show where the cycle resumes: kept out
    // of the decoder until the next payload's first groups decide. The first of them is out of
    // step at `cycle_position`. Room for the look into the next payload follows them.
    uint8_t held_groups;
    uint8_t held[(aptx::kHeldGroups + aptx::kLookGroups) * 6];
};

namespace aptx {

// new_codec_stream with the decoder library's build named: the plug-in passes the one for this
// processor, the tests each one it carries.
stream_open_result open_stream(void *host_context, const stream_config *config,
                               const CodecLibrary &library);

} // namespace aptx
