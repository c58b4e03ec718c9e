#include "codec_stream.h"
#include "pcm_reduce.h"

extern "C" void codec_decode(codec_stream *stream, const uint8_t *data, uint32_t length,
                             uint64_t tag) {
    if (stream == nullptr || stream->ready != 1 || stream->decoder == nullptr || data == nullptr ||
        length == 0) {
        return;
    }
    // Only whole groups reach the decoder: a partial one would sit in its carry-over and change
    // the stream's state for nothing.
    const uint32_t group_bytes = stream->hd ? 6 : 4;
    const uint32_t groups = aptx::groups_that_fit(length / group_bytes, stream->leading_left);
    if (groups == 0) return;

    size_t written = 0;
    size_t dropped = 0;
    int synced = 0;
    aptx_decode_sync(stream->decoder, data, size_t(groups) * group_bytes, stream->pcm24,
                     sizeof stream->pcm24, &written, &synced, &dropped);
    stream->leading_left =
        uint8_t(stream->leading_left > groups ? stream->leading_left - groups : 0);

    if (written < 3) return;
    size_t samples = written / 3;
    if (samples > aptx::kPcm16Samples) samples = aptx::kPcm16Samples;
    aptx::reduce_to_16(stream->pcm24, samples, stream->pcm16);
    vandrel_add_audio(stream->pcm16, int32_t(2 * samples), tag, 0);
    stream->frames_delivered += uint32_t(samples / stream->channels);
}
