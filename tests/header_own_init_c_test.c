/* A host with functions of its own named like the exports includes the header with
 * APTX_PLUGIN_NO_PROTOTYPES, and loads the plug-in's through the typedefs. */
#define APTX_PLUGIN_NO_PROTOTYPES
#include "aptx_plugin.h"

#include <stddef.h>

static int init(void) { return 7; }
static int codec_decode(int x) { return x + 1; }

int main(void) {
    codec_init_fn plugin_init = NULL;
    new_codec_stream_fn plugin_open = NULL;
    return init() + codec_decode(-8) != 0 || plugin_init != NULL || plugin_open != NULL;
}
