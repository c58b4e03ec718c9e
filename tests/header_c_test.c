/* The interface header as a C host sees it (and, through header_cxx_test.cpp, a C++ one). */
#include "aptx_plugin.h"

#include <stddef.h>

int main(void) {
    stream_config config = {0, NULL, 0};
    stream_open_result result = {0, 0, 0, 0, NULL, NULL, NULL};
    codec_info info = {1, "aptX"};
    int bad = 0;
    /* Each typedef is its prototype's type: comparing two pointers of different types does not
     * compile. Unevaluated, so nothing here needs the plug-in at link time. */
    (void)sizeof((codec_init_fn)0 == &init);
    (void)sizeof((new_codec_stream_fn)0 == &new_codec_stream);
    (void)sizeof((codec_decode_fn)0 == &codec_decode);
    (void)sizeof((codec_deinit_fn)0 == &codec_deinit);
    bad |= sizeof(void *) == 8 && sizeof(stream_open_result) != 40;
    bad |= offsetof(stream_open_result, stream) != 4 * sizeof(void *);
    bad |= offsetof(stream_config, codec_config_len) != 2 * sizeof(void *);
    bad |= offsetof(codec_info, name) != sizeof(void *);
    /* Hosts built against the bare numbers must keep reading the same answers. */
    bad |= APTX_STATUS_ACCEPTED != 0 || APTX_STATUS_NOT_TAKEN != -1;
    bad |= APTX_STATUS_NO_MEMORY != -2 || APTX_STATUS_DECODER_FAILED != -3;
    bad |= result.decode != NULL || config.codec_config != NULL || info.info_value != 1;
    return bad;
}
