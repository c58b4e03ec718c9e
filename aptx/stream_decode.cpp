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
    uint32_t left = length / group_bytes;
    uint32_t budget = aptx::groups_that_fit(left, stream->leading_left);
    size_t written = 0;

    // While the decoder is in step, the parity bits show where a payload leaves the cycle: after
    // a lost or cut-short payload, or at damaged groups. Leaving out the groups up to where the
    // rest is back in step lets the decoder go on at once; its own resynchronisation would reset
    // it and search byte by byte. Where the rest shows no clear cycle, it gets the rest.
    while (left > 0 && budget > 0) {
        uint32_t run = left;
        if (stream->cycle_known) {
            run = aptx::groups_in_step(data, left, hd, stream->cycle_position);
            if (run == 0) {
                const uint32_t resume =
                    aptx::resume_in_step(data, left, hd, stream->cycle_position);
                if (resume > 0) {
                    const uint32_t skipped = resume < left ? resume : left;
                    data += skipped * group_bytes;
                    left -= skipped;
                    continue;
                }
                run = left;
            }
        }
        const uint32_t groups = run < budget ? run : budget;
        size_t step = 0, dropped = 0;
        int synced = 0;
        stream->library->decode_sync(stream->decoder, data, size_t(groups) * group_bytes,
                                     stream->pcm24 + written, sizeof stream->pcm24 - written, &step,
                                     &synced, &dropped);
        written += step;
        stream->leading_left =
            uint8_t(stream->leading_left > groups ? stream->leading_left - groups : 0);
        stream->cycle_known = synced == 1;
        if (synced == 1) {
            stream->cycle_position = aptx::position_after(data, groups, hd, stream->cycle_position);
        }
        data += size_t(groups) * group_bytes;
        left -= groups;
        budget -= groups;
    }

    if (written < 3) return;
    size_t samples = written / 3;
    if (samples > aptx::kPcm16Samples) samples = aptx::kPcm16Samples;
    aptx::reduce_to_16(stream->pcm24, samples, stream->pcm16);
    vandrel_add_audio(stream->pcm16, int32_t(2 * samples), tag, 0);
    stream->frames_delivered += uint32_t(samples / stream->channels);
}
