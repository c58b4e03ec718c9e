// Command-line options of aptx-decode, parsed without side effects.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "failure.h"
#include "stream_format.h"

namespace aptx_host {

enum class Mode { raw_file, capture, demo, help, version };

// What a capture's WAV holds where audio is missing: silence of its length, so that the audio
// keeps the capture's clock, or nothing, the audio on either side spliced together.
enum class Gaps { silence, drop };

// The progress bar on standard error (a terminal only): as -q says, or as asked.
enum class ProgressBar { unless_quiet, shown, hidden };

struct Options {
    // What the run does. An input is taken for a raw file until its content says it is a
    // capture (settle_input_kind).
    Mode mode = Mode::raw_file;
    std::string input;         // path, or "-" for standard input
    std::string output;        // path, or "-" for standard output; filled in when not given
    bool output_given = false; // for a capture, the folder for its WAV files
    // A raw stream's: --hd, the input's name or --config for the variant; --rate (or its
    // default) or --config for the rate.
    StreamFormat format{aptx::Variant::aptx, 44100, RateFrom::option};
    size_t payload = 0; // bytes per payload; filled in when not given
    std::string plugin; // empty: the plug-in beside the program
    // --config: the A2DP codec capability handed to the plug-in; else empty, and the decode
    // gives the plug-in one made from `format`.
    std::vector<uint8_t> capability;
    bool config_given = false;
    bool raw = false;
    bool list = false;   // captures: print the streams without decoding
    int stream = 0;      // captures: decode only this stream (1-based); 0 for all
    int stream_rate = 0; // captures: the rate --rate gives that stream, one found by content
    bool quiet = false;
    ProgressBar progress = ProgressBar::unless_quiet; // --progress, --no-progress
    bool plot = false;         // an SVG picture of each stream beside its audio
    Gaps gaps = Gaps::silence; // captures: what fills a gap in a stream
    bool gaps_given = false;
    double max_gap = 60; // captures: seconds; a longer gap is spliced, not filled, with a warning
    bool max_gap_given = false;
    bool json = false;  // the report as JSON on standard output instead of the table
    std::string events; // captures: where the events go as JSON Lines, "-" for standard output;
                        // empty for nowhere
    // The options that describe a raw stream, as typed; a capture names its own.
    std::vector<std::string> raw_stream_options;
    // The options typed that the demo does not take.
    std::vector<std::string> not_for_demo;
};

// getopt_long's conventions: options anywhere, in any order, "--", "--rate=48000", bundled
// short flags and unambiguous prefixes of long options. Every conflict between options is
// checked here, or in settle_input_kind where it depends on what the input is.
// A failure is a usage error, its message without the hint to try --help.
bool parse_options(const std::vector<std::string> &args, Options &options, Failure &failure);

// Once the input's content has told whether it is a capture: the mode, and the options that
// do not apply to that kind of input (a usage error).
bool settle_input_kind(Options &options, bool is_capture, Failure &failure);

extern const char kUsage[];

} // namespace aptx_host
