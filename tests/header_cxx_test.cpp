// The interface header as a C++ host sees it.
#include "aptx_plugin.h"

#include <stddef.h>

int main(void) {
    stream_config config = {0, nullptr, 0};
    stream_open_result result = {0, 0, 0, 0, nullptr, nullptr, nullptr};
    codec_info info = {1, "aptX"};
    int bad = 0;
    bad |= sizeof(void *) == 8 && sizeof(stream_open_result) != 40;
    bad |= offsetof(stream_open_result, stream) != 4 * sizeof(void *);
    bad |= offsetof(stream_config, codec_config_len) != 2 * sizeof(void *);
    bad |= offsetof(codec_info, name) != sizeof(void *);
    bad |= result.decode != nullptr || config.codec_config != nullptr || info.info_value != 1;
    return bad;
}
