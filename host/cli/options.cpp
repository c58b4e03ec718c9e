#include "options.h"

#include <getopt.h>
#include <stdlib.h>

#include "a2dp_codecs.h"
#include "decode_budget.h"
#include "signal_synth.h"
#include "variant.h"

namespace aptx_host {
namespace {

// Long options without a short form get values past any character.
enum : int {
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
    {nullptr, 0, nullptr, 0},
};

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
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint8_t frequency_bit(int rate) {
    switch (rate) {
    case 16000:
        return 0x80;
    case 32000:
        return 0x40;
    case 48000:
        return 0x10;
    default:
        return 0x20;
    }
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
        if (!parse_number(v, 48000, n) || (n != 16000 && n != 32000 && n != 44100 && n != 48000))
            return "--rate must be 16000, 32000, 44100 or 48000, not '" + v + "'";
        o.rate = int(n);
        break;
    case kPayload:
        // The limit depends on the variant, which is known only once every option is read.
        if (!parse_number(v, UINT64_MAX, n) || n == 0)
            return "--payload must be a number of bytes, not '" + v + "'";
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
        o.config_given = true;
        break;
    case kStream:
        if (!parse_number(v, 1000000, n) || n == 0)
            return "--stream must be a stream number from 1, not '" + v + "'";
        o.stream = int(n);
        break;
    }
    return "";
}

} // namespace

bool parse_hex(const std::string &text, std::vector<uint8_t> &out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',' || c == '\t') {
            if (high >= 0) return false; // a lone nibble
            continue;
        }
        const int d = hex_digit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    return high < 0 && !out.empty();
}

std::vector<uint8_t> capability_for(bool hd, int rate) {
    const uint8_t frequency = uint8_t(frequency_bit(rate) | 0x02); // and stereo
    if (hd) {
        return {0x07, 0x0d, 0x00,      0xff, 0xd7, 0x00, 0x00, 0x00,
                0x24, 0x00, frequency, 0x00, 0x00, 0x00, 0x00};
    }
    return {0x07, 0x09, 0x00, 0xff, 0x4f, 0x00, 0x00, 0x00, 0x01, 0x00, frequency};
}

bool capability_is_hd(const std::vector<uint8_t> &c) {
    return aptx_variant(c) == aptx::Variant::aptx_hd;
}

std::string lowercase_extension(const std::string &path) {
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot);
    for (char &c : extension)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension;
}

const char *variant_name(bool hd) { return hd ? "aptX HD" : "aptX"; }

std::string replace_extension(const std::string &path, const std::string &extension) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    const bool has_extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? path.substr(0, dot) : path) + extension;
}

size_t max_payload_bytes(bool hd) {
    return aptx::kPcm16Samples / 8 * aptx::group_bytes(aptx::variant_of(hd));
}

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }
std::string output_name(const std::string &path) { return path == "-" ? "standard output" : path; }

ParseResult parse_options(const std::vector<std::string> &args) {
    ParseResult r;
    Options &o = r.options;
    std::vector<std::string> words{"aptx-decode"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    bool hd_given = false, rate_given = false;
    optind = 0; // start afresh: glibc and MinGW-w64 both reinitialise on 0
    opterr = 0;
    for (;;) {
        const int c = getopt_long(int(words.size()), argv.data(), ":o:qh", kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case ':':
            r.error = "option " + std::string(argv[optind - 1]) + " needs a value";
            return r;
        case '?':
            if (optopt == 0) {
                r.error = "unknown or ambiguous option '" + std::string(argv[optind - 1]) + "'";
            } else if (optopt >= 256) {
                r.error = "option " + option_name(optopt) + " takes no value";
            } else {
                r.error = std::string("unknown option '-") + char(optopt) + "'";
            }
            return r;
        case 'h':
            o.help = true;
            return r;
        case kVersion:
            o.version = true;
            return r;
        case 'q':
            o.quiet = true;
            break;
        case kHd:
            o.hd = hd_given = true;
            break;
        case kRaw:
            o.raw = true;
            break;
        case kList:
            o.list = true;
            break;
        case kPlot:
            o.plot = true;
            break;
        default:
            r.error = take(o, c, optarg != nullptr ? optarg : "");
            if (!r.error.empty()) return r;
        }
        if (c == kHd || c == kRate || c == kPayload || c == kConfig)
            o.raw_stream_options.push_back(option_name(c));
        rate_given |= c == kRate;
    }
    // getopt_long moved the operands behind the options in `argv`, not in `words`.
    const std::vector<std::string> positional(argv.begin() + optind, argv.end() - 1);

    if (positional.size() == 1 && positional[0] == "demo") {
        o.demo = true;
        o.hd = true;
        o.rate = 48000;
        if (!o.output_given) o.output = o.raw ? "demo.raw" : "demo.wav";
        return r;
    }
    if (positional.size() != 1) {
        r.error = positional.empty() ? "no input given" : "more than one input given";
        return r;
    }
    o.input = positional[0];
    if (o.config_given) {
        if (hd_given || rate_given) {
            r.error = "--config names the variant and rate itself; leave out --hd and --rate";
            return r;
        }
        o.hd = capability_is_hd(o.capability);
    } else {
        if (!hd_given && lowercase_extension(o.input) == ".aptxhd") o.hd = true;
        o.capability = capability_for(o.hd, o.rate);
    }
    const size_t group = aptx::group_bytes(aptx::variant_of(o.hd)), most = max_payload_bytes(o.hd);
    const char *variant = variant_name(o.hd);
    if (o.payload == 0) o.payload = o.hd ? 648 : 660;
    if (o.payload > most) {
        r.error = "--payload: at most " + std::to_string(most) + " bytes for " + variant +
                  " (1024 codeword groups, what the plug-in decodes at once), not " +
                  std::to_string(o.payload);
        return r;
    }
    if (o.payload % group != 0) {
        r.error = "--payload must be a whole number of codeword groups (" + std::to_string(group) +
                  " bytes each for " + variant + "), not " + std::to_string(o.payload);
        return r;
    }
    if (!o.output_given)
        o.output = o.input == "-" ? "-" : replace_extension(o.input, o.raw ? ".raw" : ".wav");
    return r;
}

} // namespace aptx_host
