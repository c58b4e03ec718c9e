/* A host of the aptX plug-in, in plain C: it loads the plug-in by path, asks what it is, asks
 * whether it takes a stream's A2DP codec capability, opens the stream, decodes a raw aptX or
 * aptX HD file payload by payload, and writes the PCM it gets back to standard output.
 *
 *     aptx-example-host PLUGIN CAPABILITY_HEX INPUT > output.pcm
 *     aptx-example-host /usr/lib/x86_64-linux-gnu/aptx-plugin/aptx.so \
 *         "07 09 00 ff 4f 00 00 00 01 00 22" music.aptx > music.pcm
 *
 * The plug-in hands its PCM to `vandrel_add_audio`, which it takes from a library named
 * libvandrel: this host links its own (vandrel.c), so it is loaded before the plug-in and the
 * plug-in is bound to it. */
#include <stdio.h>
#include <string.h>

#include "aptx_plugin.h"
#include "example_vandrel.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

static void *load_plugin(const char *path) {
    wchar_t wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) return NULL;
    return (void *)LoadLibraryW(wide);
}

/* A function pointer is copied, not cast: ISO C has no conversion between the two kinds. */
static int find_export(void *plugin, const char *name, void *fn, size_t size) {
    FARPROC found = GetProcAddress((HMODULE)plugin, name);
    memcpy(fn, &found, size);
    return found != NULL;
}
#else
#include <dlfcn.h>

static void *load_plugin(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

static int find_export(void *plugin, const char *name, void *fn, size_t size) {
    void *found = dlsym(plugin, name);
    memcpy(fn, &found, size);
    return found != NULL;
}
#endif

/* "07 09 00 ff ..." (spaces optional) into `bytes`; the count, or 0 for anything else. */
static size_t parse_hex(const char *text, uint8_t *bytes, size_t room) {
    size_t count = 0;
    unsigned value;
    int used;
    while (*text != '\0') {
        if (*text == ' ') {
            ++text;
        } else if (count < room && sscanf(text, "%2x%n", &value, &used) == 1 && used == 2) {
            bytes[count++] = (uint8_t)value;
            text += used;
        } else {
            return 0;
        }
    }
    return count;
}

int main(int argc, char **argv) {
    uint8_t capability[64], payload[660]; /* 660: whole groups of aptX (4) and aptX HD (6) */
    size_t length, read;
    uint64_t tag = 0;
    void *plugin;
    codec_init_fn plugin_init;
    new_codec_stream_fn open_stream;
    stream_config config;
    stream_open_result opened;
    FILE *input;

    if (argc != 4) {
        fprintf(stderr, "usage: %s PLUGIN CAPABILITY_HEX INPUT > OUTPUT\n", argv[0]);
        return 2;
    }
    length = parse_hex(argv[2], capability, sizeof capability);
    if (length < 4) {
        fprintf(stderr, "%s: not a capability in hex: %s\n", argv[0], argv[2]);
        return 2;
    }
    plugin = load_plugin(argv[1]);
    if (plugin == NULL || !find_export(plugin, "init", &plugin_init, sizeof plugin_init) ||
        !find_export(plugin, "new_codec_stream", &open_stream, sizeof open_stream)) {
        fprintf(stderr, "%s: %s: not a plug-in that loads\n", argv[0], argv[1]);
        return 1;
    }
    fprintf(stderr, "plug-in: %s\n", plugin_init().name);

    config.kind = 0;
    config.codec_config = capability;
    config.codec_config_len = (uint32_t)(length - 4); /* the vendor-specific part, from byte 4 */
    if (open_stream(APTX_PROBE_CONTEXT, &config).status != APTX_STATUS_ACCEPTED) {
        fprintf(stderr, "%s: the plug-in does not take %s\n", argv[0], argv[2]);
        return 1;
    }
    opened = open_stream(NULL, &config);
    if (opened.status != APTX_STATUS_ACCEPTED || opened.stream == NULL) {
        fprintf(stderr, "%s: no stream opened (status %d)\n", argv[0], (int)opened.status);
        return 1;
    }
    fprintf(stderr, "stream: %d Hz, %d channels\n", (int)opened.sample_rate, (int)opened.channels);

    input = fopen(argv[3], "rb");
    if (input == NULL) {
        perror(argv[3]);
        opened.deinit(opened.stream);
        return 1;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    example_vandrel_set_output(stdout);
    while ((read = fread(payload, 1, sizeof payload, input)) > 0)
        opened.decode(opened.stream, payload, (uint32_t)read, tag++);
    opened.deinit(opened.stream);
    if (ferror(input) || fclose(input) != 0) {
        perror(argv[3]);
        return 1;
    }
    if (example_vandrel_failed() || fflush(stdout) != 0) {
        perror("standard output");
        return 1;
    }
    return 0;
}
