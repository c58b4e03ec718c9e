/* The example host's libvandrel (see example_vandrel.h). */
#include "example_vandrel.h"

#include "aptx_plugin.h"

/* Null until an output is set; blocks arriving meanwhile are dropped without counting as failures. */
static FILE *sink_file;
static int sink_failed;

void example_vandrel_set_output(FILE *output) {
    sink_file = output;
    sink_failed = 0;
}

int example_vandrel_failed(void) { return sink_failed; }

int32_t vandrel_add_audio(const int16_t *pcm, int32_t byte_count, uint64_t tag, uint64_t reserved) {
    (void)tag;
    (void)reserved;
    if (sink_file != NULL && byte_count > 0 &&
        fwrite(pcm, 1, (size_t)byte_count, sink_file) != (size_t)byte_count)
        sink_failed = 1;
    /* A short write returns 0 too: only sink_failed records it, until the next output is set. */
    return 0;
}
