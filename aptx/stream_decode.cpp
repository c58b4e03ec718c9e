#include "codec_stream.h"
#include "parity_cycle.h"
#include "pcm_reduce.h"

extern "C" void codec_decode(codec_stream *stream, const uint8_t *data, uint32_t length,
                             uint64_t tag) {
    if (stream == nullptr || stream->ready != 1 || stream->decoder == nullptr || data == nullptr ||
        length == 0) {
        return;
    }
    // Only whole groups reach the decoder: a partial one would sit in its carry-over and change
    // the stream's state for nothing.
    const bool hd = stream->hd;
    const uint32_t group_bytes = hd ? 6 : 4;
    uint32_t whole = length / group_bytes;

    // A payload that does not continue the parity cycle where the decoder stands follows a lost
    // or cut-short one. Leaving out its first few groups (at most 7) puts it back in step, so the
    // decoder goes on at once; its own resynchronisation would reset it and search byte by byte.
    if (stream->cycle_known) {
        const std::optional<uint8_t> position = aptx::cycle_position(data, whole, hd);
        if (position && *position != stream->cycle_position) {
            const uint32_t skip =
                (stream->cycle_position + aptx::kCycleGroups - *position) % aptx::kCycleGroups;
            data += skip * group_bytes;
            whole -= skip;
        }
    }
    const uint32_t groups = aptx::groups_that_fit(whole, stream->leading_left);
    if (groups == 0) return;

    size_t written = 0;
    size_t dropped = 0;
    int synced = 0;
    aptx_decode_sync(stream->decoder, data, size_t(groups) * group_bytes, stream->pcm24,
                     sizeof stream->pcm24, &written, &synced, &dropped);
    stream->leading_left =
        uint8_t(stream->leading_left > groups ? stream->leading_left - groups : 0);
    stream->cycle_known = synced == 1;
    if (synced == 1) {
        stream->cycle_position = aptx::position_after(data, groups, hd, stream->cycle_position);
    }

    if (written < 3) return;
    size_t samples = written / 3;
    if (samples > aptx::kPcm16Samples) samples = aptx::kPcm16Samples;
    aptx::reduce_to_16(stream->pcm24, samples, stream->pcm16);
    vandrel_add_audio(stream->pcm16, int32_t(2 * samples), tag, 0);
    stream->frames_delivered += uint32_t(samples / stream->channels);
}
