/*
 * Decodes one input, a file or standard input, through the plug-in and returns the process's exit
 * code. decode_file opens the input, the plug-in, the session and then the writer, which needs the
 * sample rate and channel count the session learned from the plug-in. Each payload read goes into
 * the session, whose audio comes back through write_audio to the writer. Once the input ends, the
 * session's counts decide whether the output is finished or discarded.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "decode_session.h"
#include "plugin_loader.h"
#include "progress.h"
#include "wav_writer.h"

namespace aptx_host {
namespace {

// Closes the file on every way out of decode_file, but leaves stdin alone, as it was not opened
// here.
struct Input {
    FILE *file = nullptr;
    bool is_stdin = false;
    uint64_t size = 0; // 0 when unknown
    ~Input() {
        if (file != nullptr && !is_stdin) fclose(file);
    }
};

bool open_input(const std::string &path, Input &in, std::string &error) {
    if (path == "-") {
#if defined(_WIN32)
        // In text mode the Windows C library turns CR LF into LF and takes a 0x1A byte as the end,
        // either of which would corrupt packed audio.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        in.file = stdin;
        in.is_stdin = true;
        return true;
    }
    in.file = fopen(path.c_str(), "rb");
    if (in.file == nullptr) {
        error = path + ": cannot read: " + strerror(errno);
        return false;
    }
    // Input that cannot seek, such as a pipe, keeps size 0 and is still read. ftell gives -1 on
    // failure, which the test below keeps from becoming a huge unsigned size.
    if (fseek(in.file, 0, SEEK_END) == 0) {
        const long size = ftell(in.file);
        if (size > 0) in.size = uint64_t(size);
        fseek(in.file, 0, SEEK_SET);
    }
    return true;
}

void write_audio(void *user, const int16_t *samples, size_t count, uint64_t) {
    static_cast<PcmWriter *>(user)->write(samples, count);
}

const char *variant_name(bool hd) { return hd ? "aptX HD" : "aptX"; }

} // namespace

// Reports its own failure on stderr, so a caller has only to turn false into an exit code.
bool load_plugin_for(const Options &options, Plugin &plugin) {
    std::string error;
    const std::string path = options.plugin.empty() ? default_plugin_path() : options.plugin;
    if (load_plugin(path, plugin, error)) return true;
    fprintf(stderr, "aptx-decode: %s\n", error.c_str());
    return false;
}

int decode_file(const Options &o) {
    const std::string name = o.input == "-" ? "standard input" : o.input;
    std::string error;
    Input in;
    if (!open_input(o.input, in, error)) {
        fprintf(stderr, "aptx-decode: %s\n", error.c_str());
        return kExitInput;
    }
    Plugin plugin;
    if (!load_plugin_for(o, plugin)) return kExitPlugin;

    PcmWriter writer;
    int code = kExitOk;
    {
        // This scope ends the session before the unload_plugin at the bottom, because the session
        // holds function pointers that came from the plug-in.
        DecodeSession session(plugin, write_audio, &writer);
        const int32_t status = session.open(o.capability);
        if (status != 0) {
            fprintf(stderr, "aptx-decode: %s: %s\n", name.c_str(), describe_status(status).c_str());
            unload_plugin(plugin);
            return kExitRefused;
        }
        if (!writer.open(o.output, o.raw, uint32_t(session.sample_rate()), session.channels(),
                         error)) {
            fprintf(stderr, "aptx-decode: %s\n", error.c_str());
            // The stream is released through the plug-in's own function, so this has to come
            // before the unload.
            session.close();
            unload_plugin(plugin);
            return kExitOutput;
        }

        Progress progress(in.size, o.quiet);
        std::vector<uint8_t> payload(o.payload);
        uint64_t offset = 0;
        for (;;) {
            const size_t n = fread(payload.data(), 1, payload.size(), in.file);
            if (n == 0) break;
            // The tag is the payload's byte position in the input: with 1000-byte payloads the
            // third one carries 2000.
            session.decode(payload.data(), n, offset);
            offset += n;
            progress.update(offset);
            // A short fread means the end or an error, told apart by ferror below. Stopping here
            // also spares a terminal user a second end-of-file key.
            if (n < payload.size()) break;
        }
        progress.finish();
        const SessionStats stats = session.stats();
        const bool hd = session.hd();
        const int32_t rate = session.sample_rate();
        session.close();

        // The read error is tested first, since one on the very first read also leaves input_bytes
        // at 0 and would pass for an empty input.
        if (ferror(in.file)) {
            fprintf(stderr, "aptx-decode: %s: read error: %s\n", name.c_str(), strerror(errno));
            code = kExitInput;
        } else if (stats.input_bytes == 0) {
            fprintf(stderr, "aptx-decode: %s: the input is empty\n", name.c_str());
            code = kExitInput;
        } else if (stats.samples == 0) {
            // Zero expected samples means the input never got past the decoder's leading groups.
            // Otherwise audio was due and none came, which suggests the wrong variant or
            // configuration.
            if (stats.expected_samples == 0) {
                fprintf(stderr,
                        "aptx-decode: %s: too short to decode (%llu bytes; the decoder "
                        "withholds its first 90 frames)\n",
                        name.c_str(), (unsigned long long)stats.input_bytes);
            } else {
                fprintf(stderr, "aptx-decode: %s: decodes to no audio as %s; is it %s? (try %s)\n",
                        name.c_str(), variant_name(hd), variant_name(!hd),
                        o.config_given ? "another --config"
                        : hd           ? "without --hd"
                                       : "--hd");
            }
            code = kExitInput;
        }
        if (code != kExitOk) {
            writer.discard();
        } else if (!writer.finish(error)) {
            fprintf(stderr, "aptx-decode: %s\n", error.c_str());
            code = kExitOutput;
        } else if (!o.quiet) {
            // Samples are counted across both channels, hence the halving: 96000 samples at 48000
            // Hz are 1.00 s.
            const double seconds = double(stats.samples) / 2 / rate;
            fprintf(stderr,
                    "%s: %s, %d Hz, %llu bytes in %llu payloads, %.2f s of audio written to %s; "
                    "samples lost to resynchronisation in %llu payloads\n",
                    name.c_str(), variant_name(hd), rate, (unsigned long long)stats.input_bytes,
                    (unsigned long long)stats.payloads, seconds,
                    o.output == "-" ? "standard output" : o.output.c_str(),
                    (unsigned long long)stats.payloads_with_loss);
        }
    }
    unload_plugin(plugin);
    return code;
}

} // namespace aptx_host
