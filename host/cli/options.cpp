/*
 * Turns the command line into one Options value and rejects options that conflict. parse_options()
 * has read_options() take the options in turn, with take() checking each value, and then
 * settle_operands() chooses the mode and fills in what was not typed. An input is settled as a raw
 * stream at that point; settle_input_kind(), called once the content is known, switches to a
 * capture where needed and checks what depends on that. The helpers that check return an error
 * message, empty for success. getopt_long keeps its place in globals, so two parses must not
 * overlap.
 */
#include "options.h"

#include <getopt.h>
#include <stdlib.h>

#include <algorithm>

#include "aptx_capability.h"
#include "capability.h"
#include "paths.h"
#include "variant.h"

namespace aptx_host {
namespace {

// Long options without a short form get values past any character.
enum : int {
    // From 256 on, no value can equal a character, which getopt_error() relies on to tell a
    // long-only option from a short one.
    kHd = 256,
    kRate,
    kPayload,
    kPlugin,
    kConfig,
    kRaw,
    kList,
    kStream,
    kVersion,
    kPlot,
    kGaps,
    kMaxGap,
    kJson,
    kEvents,
    kProgress,
    kNoProgress,
};

const struct option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"hd", no_argument, nullptr, kHd},
    {"rate", required_argument, nullptr, kRate},
    {"payload", required_argument, nullptr, kPayload},
    {"plugin", required_argument, nullptr, kPlugin},
    {"config", required_argument, nullptr, kConfig},
    {"raw", no_argument, nullptr, kRaw},
    {"list", no_argument, nullptr, kList},
    {"stream", required_argument, nullptr, kStream},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"plot", no_argument, nullptr, kPlot},
    {"gaps", required_argument, nullptr, kGaps},
    {"max-gap", required_argument, nullptr, kMaxGap},
    {"json", no_argument, nullptr, kJson},
    {"events", required_argument, nullptr, kEvents},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {nullptr, 0, nullptr, 0},
};

// Looks up the long name, so 'o' gives "--output" and an abbreviated long option is named in full;
// a value that is not in the table falls back to a dash and the letter.
std::string option_name(int value) {
    for (const struct option *o = kLongOptions; o->name != nullptr; ++o) {
        if (o->val == value) return std::string("--") + o->name;
    }
    return std::string("-") + char(value);
}

// A decimal number of any length; false on anything else or past `limit`.
bool parse_number(const std::string &text, uint64_t limit, uint64_t &out) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, so v cannot overflow even with UINT64_MAX as the limit. With
        // limit 48000 and v = 4800, digit 0 passes (4800 > 4800 is false) and digit 1 fails (4800
        // > 4799). The limit must be at least 9, or limit - digit could wrap.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

// Seconds as a plain decimal ("60", "0.5"), from 0 to a day; false on anything else.
bool parse_seconds(const std::string &text, double &out) {
    // strtod alone would also take signs, exponents, hex, "inf" and leading spaces; only digits
    // and dots get through to it.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char *end = nullptr;
    const double v = strtod(text.c_str(), &end);
    // Catches "1.2.3", where strtod stops at the second dot, and ".", where it reads nothing.
    if (end != text.c_str() + text.size() || !(v >= 0 && v <= 86400)) return false;
    out = v;
    return true;
}

// The checks of one option's value; an error message, or empty.
std::string take(Options &o, int option, const std::string &v) {
    uint64_t n = 0;
    switch (option) {
    case 'o':
        o.output = v;
        o.output_given = true;
        break;
    case kRate:
        // The bound of 48000 also keeps n within int32_t for the cast.
        if (!parse_number(v, 48000, n) || !aptx::is_rate(int32_t(n)))
            return "--rate must be 16000, 32000, 44100 or 48000, not '" + v + "'";
        o.format.rate = int32_t(n);
        break;
    case kPayload:
        // The limit depends on the variant, which is known only once every option is read.
        if (!parse_number(v, UINT64_MAX, n) || n == 0)
            return "--payload must be a number of bytes, not '" + v + "'";
        // Clamped rather than cut: with a 32-bit size_t, 4294967956 would otherwise become 660 and
        // pass. The clamped value is above the maximum in settle_raw_stream() and is refused
        // there.
        o.payload = n > SIZE_MAX ? SIZE_MAX : size_t(n);
        break;
    case kPlugin:
        o.plugin = v;
        break;
    case kConfig:
        if (!parse_hex(v, o.capability)) return "--config: '" + v + "' is not a run of hex bytes";
        if (o.capability.size() < 9) {
            return "--config: a codec capability needs at least 9 bytes (the plug-in reads up to "
                   "byte 8), got " +
                   std::to_string(o.capability.size());
        }
        if (aptx::read_capability_of(o.capability.data(), o.capability.size()).verdict ==
            aptx::Verdict::cut_short) {
            return "--config: aptX HD with vendor 0xD7 needs at least 11 bytes (the plug-in reads "
                   "its codec ID's high byte, byte 9, only with the rate bits in byte 10), got " +
                   std::to_string(o.capability.size());
        }
        o.config_given = true;
        break;
    case kStream:
        // 0 is refused because Options uses it for all streams.
        if (!parse_number(v, 1000000, n) || n == 0)
            return "--stream must be a stream number from 1, not '" + v + "'";
        o.stream = int(n);
        break;
    case kEvents:
        if (v.empty()) return "--events needs a file name, or - for standard output";
        o.events = v;
        break;
    case kGaps:
        if (v != "silence" && v != "drop") return "--gaps must be silence or drop, not '" + v + "'";
        o.gaps = v == "drop" ? Gaps::drop : Gaps::silence;
        o.gaps_given = true;
        break;
    case kMaxGap:
        if (!parse_seconds(v, o.max_gap))
            return "--max-gap must be seconds from 0 to 86400, not '" + v + "'";
        o.max_gap_given = true;
        break;
    }
    return "";
}

// getopt_long's error for the option it stopped at.
std::string getopt_error(int c, char **argv) {
    // The leading ':' in the option string makes getopt_long return ':' for a missing value
    // instead of '?'. optind has already moved past the option, hence optind - 1.
    if (c == ':') return "option " + std::string(argv[optind - 1]) + " needs a value";
    // optopt is 0 for a long name that matches nothing or more than one option; for a long-only
    // flag given a value, as in --hd=1, it holds that flag's number.
    if (optopt == 0) return "unknown or ambiguous option '" + std::string(argv[optind - 1]) + "'";
    if (optopt >= 256) return "option " + option_name(optopt) + " takes no value";
    return std::string("unknown option '-") + char(optopt) + "'";
}

// What was typed, as against the defaults: format holds aptX at 44100 from the start, so it cannot
// show whether --rate was given.
struct Typed {
    bool hd = false, rate = false, help = false, version = false;
};

// Every option in turn; the operands are left behind the options in `argv` from `optind` on.
std::string read_options(std::vector<char *> &argv, Options &o, Typed &typed) {
    optind = 0; // start afresh: glibc and MinGW-w64 both reinitialise on 0
    // Keeps getopt_long from printing messages of its own; getopt_error() words them instead.
    opterr = 0;
    for (;;) {
        // The null that ends argv is not counted in argc.
        const int c =
            getopt_long(int(argv.size() - 1), argv.data(), ":o:qh", kLongOptions, nullptr);
        if (c == -1) return "";
        if (c == ':' || c == '?') return getopt_error(c, argv.data());
        // Kept by name because whether these options apply is known only later, in
        // settle_input_kind().
        if (c == kHd || c == kRate || c == kPayload || c == kConfig)
            o.raw_stream_options.push_back(option_name(c));
        // These are the options that the demo accepts, so one newly added to the table is refused
        // there until it is listed here too.
        if (c != 'o' && c != 'q' && c != kRaw && c != kPlugin && c != 'h' && c != kVersion &&
            c != kProgress && c != kNoProgress)
            o.not_for_demo.push_back(option_name(c));
        typed.help |= c == 'h';
        typed.version |= c == kVersion;
        typed.hd |= c == kHd;
        typed.rate |= c == kRate;
        o.quiet |= c == 'q';
        if (c == kHd) o.format.variant = aptx::Variant::aptx_hd;
        o.raw |= c == kRaw;
        o.list |= c == kList;
        o.plot |= c == kPlot;
        o.json |= c == kJson;
        if (c == kProgress || c == kNoProgress) // the last one given wins, as with ffmpeg's -stats
            o.progress = c == kProgress ? ProgressBar::shown : ProgressBar::hidden;
        // Runs for plain flags as well: take() has no case for them and returns empty. Their
        // optarg is null, from which a std::string must not be built.
        const std::string error = take(o, c, optarg != nullptr ? optarg : "");
        if (!error.empty()) return error;
    }
}

std::string settle_demo(Options &o) {
    if (!o.not_for_demo.empty())
        return o.not_for_demo.front() + " does not apply to the demo, which decodes its own sample";
    o.mode = Mode::demo;
    o.format = {aptx::Variant::aptx_hd, 48000, RateFrom::option};
    if (!o.output_given) o.output = o.raw ? "demo.raw" : "demo.wav";
    return "";
}

// A raw stream's variant, capability and payload, from what was typed and the input's name.
std::string settle_raw_stream(Options &o, const Typed &typed) {
    if (o.config_given) {
        if (typed.hd || typed.rate)
            return "--config names the variant and rate itself; leave out --hd and --rate";
        // What the plug-in does not take stays aptX here, for the plug-in to refuse.
        const aptx::CapabilityReading r =
            aptx::read_capability_of(o.capability.data(), o.capability.size());
        const bool taken = r.verdict == aptx::Verdict::taken;
        // Replaces the whole format. --config therefore also outweighs an .aptxhd name, which is
        // looked at only without it.
        o.format = {taken ? r.variant : aptx::Variant::aptx, r.rate, RateFrom::capability};
    } else if (!typed.hd && lowercase_extension(o.input) == ".aptxhd") {
        o.format.variant = aptx::Variant::aptx_hd;
    }
    const bool hd = o.format.hd();
    const size_t group = aptx::group_bytes(o.format.variant), most = max_payload_bytes(hd);
    const char *variant = variant_name(hd);
    // 0 means not given, as take() refuses a typed 0. The default depends on the variant, so it is
    // filled in once that is settled, and it goes through the same two checks as a typed value.
    if (o.payload == 0) o.payload = hd ? 648 : 660;
    if (o.payload > most) {
        return "--payload: at most " + std::to_string(most) + " bytes for " + variant +
               " (1024 codeword groups, what the plug-in decodes at once), not " +
               std::to_string(o.payload);
    }
    if (o.payload % group != 0) {
        return "--payload must be a whole number of codeword groups (" + std::to_string(group) +
               " bytes each for " + variant + "), not " + std::to_string(o.payload);
    }
    // Standard input defaults to standard output, so output can be "-" without a typed -o;
    // settle_input_kind() has to reckon with that.
    if (!o.output_given)
        o.output = o.input == "-" ? "-" : replace_extension(o.input, o.raw ? ".raw" : ".wav");
    return "";
}

// The operands, once the options are read: the demo, or one input.
std::string settle_operands(const std::vector<std::string> &positional, Options &o,
                            const Typed &typed) {
    // Help and version win over any operands, even none, and help wins over version. An option
    // error has already ended the parse by then.
    if (typed.help || typed.version) {
        o.mode = typed.help ? Mode::help : Mode::version;
        return "";
    }
    // Only the bare word counts: ./demo names a file.
    if (positional.size() == 1 && positional[0] == "demo") return settle_demo(o);
    if (positional.size() != 1)
        return positional.empty() ? "no input given" : "more than one input given";
    o.input = positional[0];
    return settle_raw_stream(o, typed);
}

} // namespace

bool parse_options(const std::vector<std::string> &args, Options &o, Failure &failure) {
    o = Options{};
    std::vector<std::string> words{"aptx-decode"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of words, which must outlive argv and stay unchanged in
    // number from here on.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Typed typed;
    std::string error = read_options(argv, o, typed);
    // getopt_long moved the operands behind the options in `argv`, not in `words`.
    if (error.empty())
        error = settle_operands(std::vector<std::string>(argv.begin() + optind, argv.end() - 1), o,
                                typed);
    if (error.empty()) return true;
    failure = {kExitUsage, error};
    return false;
}

bool settle_input_kind(Options &o, bool is_capture, Failure &failure) {
    std::string error;
    if (!is_capture) {
        if (o.list || o.stream != 0) {
            error = input_name(o.input) + ": --list and --stream are for captures (try --help)";
        } else if (!o.events.empty()) {
            error = input_name(o.input) +
                    ": --events is for captures, whose records the events are numbered by";
        } else if (o.gaps_given || o.max_gap_given) {
            error = input_name(o.input) + (o.gaps_given ? ": --gaps" : ": --max-gap") +
                    " is for captures, whose packets tell where audio is missing";
        } else if (o.json && o.output == "-") {
            // Holds for a default output too: input "-" without -o has "-" here.
            error = "--json prints to standard output, where the audio would go: give -o FILE";
        } else if (o.plot && o.output == "-" && o.input == "-") {
            error = "--plot writes its picture beside the audio or the input: give -o FILE";
        }
    } else {
        o.mode = Mode::capture;
        // A stream found by its content has no configuration: --stream N --rate R names its rate.
        const bool only_rate =
            std::all_of(o.raw_stream_options.begin(), o.raw_stream_options.end(),
                        [](const std::string &option) { return option == "--rate"; });
        if (!o.raw_stream_options.empty() && (!only_rate || o.stream == 0)) {
            error = o.raw_stream_options.front() +
                    " does not apply to a capture, which names each stream's codec itself" +
                    (only_rate ? "; give --stream N with it for a stream found by content" : "") +
                    " (try --help)";
        } else if (o.output_given && o.output == "-") {
            // Only a typed -o counts, since settle_raw_stream() has already put "-" in output for
            // a capture on standard input.
            error = "a capture's streams go to files: -o names their folder (try --help)";
        } else if (o.json && o.events == "-") {
            error = "--json and --events - both print to standard output: give --events FILE";
        }
        // When the checks above have passed, a non-empty list means --rate together with --stream,
        // so this is a rate the user typed and not the default 44100.
        if (!o.raw_stream_options.empty()) o.stream_rate = o.format.rate;
    }
    if (error.empty()) return true;
    failure = {kExitUsage, error};
    return false;
}

} // namespace aptx_host
