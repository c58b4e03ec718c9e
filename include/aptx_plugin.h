/* aptX / aptX HD decoder plug-in: the C interface between the host and the plug-in.
 *
 * Calling order: `init` at any time; per stream `new_codec_stream`, then, when its status is 0 and
 * `stream` is not null, `decode` once per media payload in stream order and `deinit` exactly once.
 * Calls on one stream must not overlap; different streams are independent and may run on
 * different threads. Nothing is reported other than through `status`; no function allocates
 * except `new_codec_stream`. Integers are in native byte order.
 *
 * The host's library: the plug-in takes `vandrel_add_audio` from a library named libvandrel.so
 * (its SONAME; libvandrel.dll on Windows), and it has no run path of its own. A host provides that
 * library and has it loaded (linked into the program, or loaded first) before it loads the
 * plug-in: the plug-in is then bound to the host's own, whatever else lies on disk. The
 * libvandrel that comes with aptx-decode is that tool's stand-in, kept where only it looks; a host
 * never ships or loads it. examples/ holds a complete host in C that does all of this.
 *
 * Loading by name: the `*_fn` typedefs give each export's type. A host whose own names clash with
 * the exports (a function `init` of its own, say) defines APTX_PLUGIN_NO_PROTOTYPES before
 * including this header: the four prototypes are left out, everything else stays. */
#ifndef APTX_PLUGIN_H
#define APTX_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Only the plug-in's own build exports; a host finds the functions by name. */
#if !defined(APTX_PLUGIN_BUILD)
#define APTX_PLUGIN_API
#elif defined(_WIN32)
#define APTX_PLUGIN_API __declspec(dllexport)
#elif defined(__GNUC__)
#define APTX_PLUGIN_API __attribute__((visibility("default")))
#else
#define APTX_PLUGIN_API
#endif

/* One open decoding stream; owned by the plug-in from `new_codec_stream` to `codec_deinit`.
 * Opaque to the host: it only passes the pointer back, and reads or writes nothing through it.
 * The record's layout is the plug-in's own (it keeps the host's context and the stream's format
 * first, in a fixed order that its own tests pin), and no host may rely on it. */
typedef struct codec_stream codec_stream;

/* The `status` of `new_codec_stream`. The values are fixed: hosts built against bare numbers
 * keep working. */
enum {
    APTX_STATUS_ACCEPTED = 0,       /* a stream was opened, or a probe was answered yes */
    APTX_STATUS_NOT_TAKEN = -1,     /* not a configuration this plug-in takes, or none */
    APTX_STATUS_NO_MEMORY = -2,     /* allocating the stream record failed */
    APTX_STATUS_DECODER_FAILED = -3 /* creating the decoder failed */
};

typedef struct codec_info {
    int32_t info_value; /* always 1 */
    const char *name;   /* "aptX", static storage: valid while the library stays loaded */
} codec_info;

typedef struct stream_config {
    int32_t kind;                /* must be 0 */
    const uint8_t *codec_config; /* A2DP media codec capability from byte 0; may be null. At least
                                    9 bytes, and at least 11 when codec_config_len is 7 or more */
    uint32_t codec_config_len;   /* length of the vendor-specific part (bytes from byte 4 on);
                                    byte 10 (rate bits) is read only when this is 7 or more */
} stream_config;

/* The exports' types, for a host that finds them by name: `codec_init_fn` is `init`'s,
 * `new_codec_stream_fn` is `new_codec_stream`'s, and so on. */
typedef void (*codec_decode_fn)(codec_stream *stream, const uint8_t *data, uint32_t length,
                                uint64_t tag);
typedef void (*codec_deinit_fn)(codec_stream *stream);

typedef struct stream_open_result {
    int32_t status;         /* one of APTX_STATUS_*: APTX_STATUS_ACCEPTED (0) or a negative
                               reason */
    int32_t sample_rate;    /* Hz of the delivered PCM: 16000, 32000, 44100 or 48000; 0 unless
                               a stream was opened */
    uint8_t channels;       /* interleaved channels delivered: 2 for an opened stream, else 0 */
    int32_t reserved;       /* always 0 */
    codec_decode_fn decode; /* `codec_decode` for an opened stream, else null */
    codec_deinit_fn deinit; /* `codec_deinit` for an opened stream, else null */
    codec_stream *stream;   /* the opened stream, else null; opaque, only passed back */
} stream_open_result;

/* The all-ones `host_context` that turns `new_codec_stream` into a probe. */
#define APTX_PROBE_CONTEXT ((void *)~(uintptr_t)0)

typedef codec_info (*codec_init_fn)(void);
typedef stream_open_result (*new_codec_stream_fn)(void *host_context, const stream_config *config);

#if !defined(APTX_PLUGIN_NO_PROTOTYPES)

/* Returns the constant codec record; no side effects. [any thread, any time, any number of
 * times] */
APTX_PLUGIN_API codec_info init(void);

/* Reads `config` (only during the call; null gives APTX_STATUS_NOT_TAKEN) and opens a stream for
 * it. Accepts aptX (vendor 0x4F, codec ID byte 1), aptX HD (vendor 0x4F with byte 2, or vendor 0xD7
 * with codec ID 0x0024 and codec_config_len of 7 or more). A `host_context` of
 * APTX_PROBE_CONTEXT only answers whether the configuration is taken and opens nothing; any other
 * value, null included, is stored with the stream and never dereferenced. [any thread] */
APTX_PLUGIN_API stream_open_result new_codec_stream(void *host_context,
                                                    const stream_config *config);

/* Decodes one payload (whole codeword groups: 4 bytes each for aptX, 6 for aptX HD; a trailing
 * partial group is ignored) and, before returning, hands the PCM to `vandrel_add_audio` once with
 * `tag` unchanged, unless it produced nothing. Gets back in step by itself after lost or damaged
 * groups. Null `stream` or `data`, or `length` 0, does nothing. The caller keeps `data`.
 * [the stream's thread; calls on one stream must not overlap] */
APTX_PLUGIN_API void codec_decode(codec_stream *stream, const uint8_t *data, uint32_t length,
                                  uint64_t tag);

/* Destroys `stream` and everything it holds; null does nothing. The stream must not be used
 * afterwards. [the stream's thread] */
APTX_PLUGIN_API void codec_deinit(codec_stream *stream);
#endif

/* The host's audio sink, exported by the host library. `pcm`: interleaved signed 16-bit stereo
 * samples, native byte order, first channel first, valid only until the call returns;
 * `byte_count`: twice the number of samples (at most 16384); `tag`: as passed to `codec_decode`;
 * `reserved`: always 0. Called only from inside `codec_decode`, on its thread. The result is
 * ignored. */
int32_t vandrel_add_audio(const int16_t *pcm, int32_t byte_count, uint64_t tag, uint64_t reserved);

#ifdef __cplusplus
}
#endif

/* The host was built against these layouts (the ones MSVC and GCC give on 64-bit Windows and
 * Linux alike), member types included; pin them on 64-bit targets, in every C and C++ standard.
 * Where there is no static assertion, a failed check is an array of negative size. */
#if defined(__cplusplus) &&                                                                        \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define APTX_PLUGIN_LAYOUT_CHECK(cond, what) static_assert(cond, #what)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define APTX_PLUGIN_LAYOUT_CHECK(cond, what) _Static_assert(cond, #what)
#else
#define APTX_PLUGIN_LAYOUT_CHECK(cond, what) typedef char aptx_plugin_check_##what[(cond) ? 1 : -1]
#endif
/* Whether `record`'s `member` has the type `type`: exactly where the language can say so (C11's
 * _Generic, C++'s template deduction), else by its size. */
#if defined(__cplusplus)
extern "C++" { /* a host may include the header inside extern "C" */
namespace aptx_plugin_layout {
template <typename T> char (&same(T *, T *))[1];
char (&same(...))[2];
} /* namespace aptx_plugin_layout */
}
#define APTX_PLUGIN_MEMBER_IS(record, member, type)                                                \
    (sizeof(aptx_plugin_layout::same((type *)0, &((record *)0)->member)) == 1)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define APTX_PLUGIN_MEMBER_IS(record, member, type)                                                \
    _Generic(((record *)0)->member, type : 1, default : 0)
#else
#define APTX_PLUGIN_MEMBER_IS(record, member, type) (sizeof(((record *)0)->member) == sizeof(type))
#endif
#if UINTPTR_MAX == UINT64_MAX
#include <stddef.h>
APTX_PLUGIN_LAYOUT_CHECK(sizeof(codec_info) == 16 && offsetof(codec_info, name) == 8,
                         codec_info_layout);
APTX_PLUGIN_LAYOUT_CHECK(APTX_PLUGIN_MEMBER_IS(codec_info, info_value, int32_t) &&
                             APTX_PLUGIN_MEMBER_IS(codec_info, name, const char *),
                         codec_info_members);
APTX_PLUGIN_LAYOUT_CHECK(sizeof(stream_config) == 24 &&
                             offsetof(stream_config, codec_config) == 8 &&
                             offsetof(stream_config, codec_config_len) == 16,
                         stream_config_layout);
APTX_PLUGIN_LAYOUT_CHECK(APTX_PLUGIN_MEMBER_IS(stream_config, kind, int32_t) &&
                             APTX_PLUGIN_MEMBER_IS(stream_config, codec_config, const uint8_t *) &&
                             APTX_PLUGIN_MEMBER_IS(stream_config, codec_config_len, uint32_t),
                         stream_config_members);
APTX_PLUGIN_LAYOUT_CHECK(sizeof(stream_open_result) == 40 &&
                             offsetof(stream_open_result, sample_rate) == 4 &&
                             offsetof(stream_open_result, channels) == 8 &&
                             offsetof(stream_open_result, reserved) == 12 &&
                             offsetof(stream_open_result, decode) == 16 &&
                             offsetof(stream_open_result, deinit) == 24 &&
                             offsetof(stream_open_result, stream) == 32,
                         stream_open_result_layout);
APTX_PLUGIN_LAYOUT_CHECK(APTX_PLUGIN_MEMBER_IS(stream_open_result, status, int32_t) &&
                             APTX_PLUGIN_MEMBER_IS(stream_open_result, sample_rate, int32_t) &&
                             APTX_PLUGIN_MEMBER_IS(stream_open_result, channels, uint8_t) &&
                             APTX_PLUGIN_MEMBER_IS(stream_open_result, reserved, int32_t) &&
                             APTX_PLUGIN_MEMBER_IS(stream_open_result, decode, codec_decode_fn) &&
                             APTX_PLUGIN_MEMBER_IS(stream_open_result, deinit, codec_deinit_fn) &&
                             APTX_PLUGIN_MEMBER_IS(stream_open_result, stream, codec_stream *),
                         stream_open_result_members);
#endif

#endif
