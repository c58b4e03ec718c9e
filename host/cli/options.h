// Command-line options of aptx-decode, parsed without side effects.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace aptx_host {

struct Options {
    bool demo = false;
    std::string input;         // path, or "-" for standard input
    std::string output;        // path, or "-" for standard output; filled in when not given
    bool output_given = false; // for a capture, the folder for its WAV files
    bool hd = false;
    int rate = 44100;
    size_t payload = 0;              // bytes per payload; filled in when not given
    std::string plugin;              // empty: the plug-in beside the program
    std::vector<uint8_t> capability; // the A2DP codec capability handed to the plug-in
    bool config_given = false;
    bool raw = false;
    bool list = false; // captures: print the streams without decoding
    int stream = 0;    // captures: decode only this stream (1-based); 0 for all
    bool quiet = false;
    bool plot = false; // an SVG picture of each stream beside its audio
    bool help = false;
    bool version = false;
    // The options that describe a raw stream, as typed; a capture names its own.
    std::vector<std::string> raw_stream_options;
};

struct ParseResult {
    Options options;
    std::string error; // empty on success
};

// getopt_long's conventions: options anywhere, "--", "--rate=48000", bundled short flags and
// unambiguous prefixes of long options.
ParseResult parse_options(const std::vector<std::string> &args);

// "07 09 00 ff ..." or "070900ff..." into bytes; false on anything else.
bool parse_hex(const std::string &text, std::vector<uint8_t> &out);

// The capability a phone would send for the variant and rate.
std::vector<uint8_t> capability_for(bool hd, int rate);

// Whether a capability names aptX HD (by either of its vendor/codec IDs).
bool capability_is_hd(const std::vector<uint8_t> &capability);

// The extension of the last part of `path`, lower case (".aptxhd"), or "".
std::string lowercase_extension(const std::string &path);

// "aptX" or "aptX HD".
const char *variant_name(bool hd);

// INPUT with its extension replaced by `extension` (".wav").
std::string replace_extension(const std::string &path, const std::string &extension);

// The most a payload may hold: what the plug-in decodes into its output room at once (1,024
// codeword groups). Past that it drops the rest of the payload.
size_t max_payload_bytes(bool hd);

// "standard input" for "-", else the path itself.
std::string input_name(const std::string &path);
std::string output_name(const std::string &path);

extern const char kUsage[];

} // namespace aptx_host
