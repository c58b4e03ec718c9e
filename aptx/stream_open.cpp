#include <stdlib.h>

#include "codec_config.h"
#include "codec_stream.h"

#if !defined(_WIN32)
// aptx-decode --version finds this in the file (Windows has a version resource instead); nothing
// refers to it.
[[gnu::used]] static const char kVersionMark[] = "aptx-plugin-version " APTX_VERSION;
#endif

namespace aptx {
namespace {

// `library` null: this processor's build, asked only here, once the configuration is taken and a
// stream really opens. Probes and refusals never ask the processor, whose answer costs
// microseconds in a virtual machine.
stream_open_result open_with(void *host_context, const stream_config *config,
                             const CodecLibrary *library) {
    stream_open_result result{};
    result.status = APTX_STATUS_NOT_TAKEN;
    if (config == nullptr) return result;
    const std::optional<aptx::ParsedConfig> parsed = aptx::read_codec_config(*config);
    if (!parsed) return result;
    if (host_context == APTX_PROBE_CONTEXT) {
        result.status = APTX_STATUS_ACCEPTED;
        return result;
    }

    auto *stream = static_cast<codec_stream *>(calloc(1, sizeof(codec_stream)));
    if (stream == nullptr) {
        result.status = APTX_STATUS_NO_MEMORY;
        return result;
    }
    stream->hd = parsed->variant == aptx::Variant::aptx_hd;
    stream->sample_rate = parsed->sample_rate;
    stream->channels = 2;
    stream->leading_left = aptx::kLeadingGroups;
    stream->cycle_known = 1;
    stream->host_context = host_context;
    if (library == nullptr) library = &codec_library_here();
    stream->library = library;
    stream->decoder = library->init(stream->hd);
    if (stream->decoder == nullptr) {
        free(stream);
        result.status = APTX_STATUS_DECODER_FAILED;
        return result;
    }
    stream->ready = 1;

    result.status = APTX_STATUS_ACCEPTED;
    result.sample_rate = stream->sample_rate;
    result.channels = stream->channels;
    result.decode = codec_decode;
    result.deinit = codec_deinit;
    result.stream = stream;
    return result;
}

} // namespace

stream_open_result open_stream(void *host_context, const stream_config *config,
                               const CodecLibrary &library) {
    return open_with(host_context, config, &library);
}

} // namespace aptx

extern "C" {

codec_info init(void) { return codec_info{1, "aptX"}; }

stream_open_result new_codec_stream(void *host_context, const stream_config *config) {
    return aptx::open_with(host_context, config, nullptr);
}

void codec_deinit(codec_stream *stream) {
    if (stream == nullptr) return;
    if (stream->decoder != nullptr) stream->library->finish(stream->decoder);
    free(stream);
}

} // extern "C"
