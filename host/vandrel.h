/* Stand-in for the host library libvandrel: the host's audio sink, `vandrel_add_audio`
 * (declared in aptx_plugin.h), routes each block of audio to the sink that the running host
 * program installed for the calling thread. A host decodes one stream at a time per thread, so
 * it knows which stream a block belongs to. */
#ifndef VANDREL_H
#define VANDREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VANDREL_API __declspec(dllexport)
#elif defined(__GNUC__)
#define VANDREL_API __attribute__((visibility("default")))
#else
#define VANDREL_API
#endif

/* Receives one block: `pcm` is valid only during the call; `byte_count` is twice the number of
 * samples; `tag` as the host passed it to `codec_decode`; `reserved` as the plug-in passed it. */
typedef void (*vandrel_sink)(void *user, const int16_t *pcm, int32_t byte_count, uint64_t tag,
                             uint64_t reserved);

/* Installs `sink` (null: audio is dropped) with its `user` pointer for the calling thread only.
 * [any thread] */
VANDREL_API void vandrel_set_thread_sink(vandrel_sink sink, void *user);

#ifdef __cplusplus
}
#endif

#endif
