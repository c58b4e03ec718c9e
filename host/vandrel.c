/*
 * Passes each block of audio, on the thread that delivers it, to the callback which that same
 * thread installed.
 */
#include "vandrel.h"

#include "aptx_plugin.h"

#if defined(_MSC_VER)
#define VANDREL_THREAD_LOCAL __declspec(thread)
#else
#define VANDREL_THREAD_LOCAL _Thread_local
#endif

/* Static thread storage starts out null, so a thread that installed no sink drops its audio. */
static VANDREL_THREAD_LOCAL vandrel_sink current_sink;
static VANDREL_THREAD_LOCAL void *current_user;

void vandrel_set_thread_sink(vandrel_sink sink, void *user) {
    current_sink = sink;
    current_user = user;
}

VANDREL_API int32_t vandrel_add_audio(const int16_t *pcm, int32_t byte_count, uint64_t tag,
                                      uint64_t reserved) {
    if (current_sink != 0) current_sink(current_user, pcm, byte_count, tag, reserved);
    return 0;
}
