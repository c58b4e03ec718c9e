#include "options.h"

#include <stdlib.h>

namespace aptx_host {

const char kUsage[] =
    "Usage: aptx-decode [options] INPUT\n"
    "       aptx-decode [--list] [--stream N] [-o DIR] CAPTURE\n"
    "       aptx-decode demo [-o FILE]\n"
    "Decodes a raw aptX or aptX HD stream (bare codeword groups) through the plug-in to WAV, or\n"
    "every aptX stream of a btsnoop capture (Android btsnoop_hci.log, btmon -w) to one WAV each.\n"
    "\n"
    "  -o FILE          output file, - for standard output (default: INPUT with .wav)\n"
    "  --hd             the stream is aptX HD (also inferred from a .aptxhd extension)\n"
    "  --rate HZ        16000, 32000, 44100 or 48000 (default 44100)\n"
    "  --payload BYTES  bytes per payload fed to the plug-in (default 660, aptX HD 648)\n"
    "  --plugin PATH    the plug-in to load (default: the one beside this program)\n"
    "  --config HEX     the whole A2DP codec capability, e.g. \"07 09 00 ff 4f 00 00 00 01 00 "
    "f2\"\n"
    "  --raw            write headerless 16-bit little-endian PCM instead of WAV\n"
    "  --list           captures: list the streams without decoding\n"
    "  --stream N       captures: decode only stream N\n"
    "  -q               no progress and no summary\n"
    "  --help, --version\n"
    "\n"
    "For a capture, -o names the folder for the WAV files (default: beside the capture).\n"
    "INPUT may be - for standard input. Exit codes: 0 done, 1 usage, 2 input, 3 output,\n"
    "4 plug-in not loadable, 5 configuration refused or out of memory.\n";

namespace {

bool ends_with(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool parse_size(const std::string &text, size_t &out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    out = size_t(strtoul(text.c_str(), nullptr, 10));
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
    if (c.size() < 9) return false;
    if (c[4] == 0xd7 && c[5] == 0 && c[6] == 0 && c[7] == 0) return c[8] == 0x24;
    return c[8] == 2;
}

std::string replace_extension(const std::string &path, const std::string &extension) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    const bool has_extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? path.substr(0, dot) : path) + extension;
}

ParseResult parse_options(const std::vector<std::string> &args) {
    ParseResult r;
    Options &o = r.options;
    bool hd_given = false, rate_given = false, output_given = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) {
                r.error = "option " + a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "-o") {
            if (!value(o.output)) return r;
            output_given = true;
        } else if (a == "--hd") {
            o.hd = true;
            hd_given = true;
        } else if (a == "--rate") {
            if (!value(v)) return r;
            size_t rate = 0;
            if (!parse_size(v, rate) ||
                (rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000)) {
                r.error = "--rate must be 16000, 32000, 44100 or 48000, not '" + v + "'";
                return r;
            }
            o.rate = int(rate);
            rate_given = true;
        } else if (a == "--payload") {
            if (!value(v)) return r;
            if (!parse_size(v, o.payload) || o.payload == 0) {
                r.error = "--payload must be a positive number of bytes, not '" + v + "'";
                return r;
            }
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return r;
        } else if (a == "--config") {
            if (!value(v)) return r;
            if (!parse_hex(v, o.capability)) {
                r.error = "--config: '" + v + "' is not a run of hex bytes";
                return r;
            }
            if (o.capability.size() < 9) {
                r.error = "--config: a codec capability needs at least 9 bytes (the plug-in reads "
                          "up to byte 8), got " +
                          std::to_string(o.capability.size());
                return r;
            }
            o.config_given = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--stream") {
            if (!value(v)) return r;
            size_t n = 0;
            if (!parse_size(v, n) || n == 0 || n > 1000000) {
                r.error = "--stream must be a stream number from 1, not '" + v + "'";
                return r;
            }
            o.stream = int(n);
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
            return r;
        } else if (a == "--version") {
            o.version = true;
            return r;
        } else if (a.size() > 1 && a[0] == '-') {
            r.error = "unknown option " + a;
            return r;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() == 1 && positional[0] == "demo") {
        o.demo = true;
        o.hd = true;
        o.rate = 48000;
        if (!output_given) o.output = "demo.wav";
        return r;
    }
    if (positional.size() != 1) {
        r.error = positional.empty() ? "no input given" : "more than one input given";
        return r;
    }
    o.input = positional[0];
    o.output_given = output_given;
    if (o.config_given) {
        if (hd_given || rate_given) {
            r.error = "--config names the variant and rate itself; leave out --hd and --rate";
            return r;
        }
        o.hd = capability_is_hd(o.capability);
    } else {
        if (!hd_given && ends_with(o.input, ".aptxhd")) o.hd = true;
        o.capability = capability_for(o.hd, o.rate);
    }
    if (o.payload == 0) o.payload = o.hd ? 648 : 660;
    const size_t group = o.hd ? 6 : 4;
    if (o.payload % group != 0) {
        r.error = "--payload must be a whole number of codeword groups (" + std::to_string(group) +
                  " bytes each for " + (o.hd ? "aptX HD" : "aptX") + ")";
        return r;
    }
    if (!output_given)
        o.output = o.input == "-" ? "-" : replace_extension(o.input, o.raw ? ".raw" : ".wav");
    if (o.output == o.input && o.input != "-") {
        r.error = "the output would overwrite the input; give -o";
        return r;
    }
    return r;
}

} // namespace aptx_host
