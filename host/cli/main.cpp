#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"

#ifndef APTX_VERSION
#define APTX_VERSION "unknown"
#endif

int main(int argc, char **argv) {
    using namespace aptx_host;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = parse_options(args);
    if (!parsed.error.empty()) {
        fprintf(stderr, "aptx-decode: %s\n%s", parsed.error.c_str(), kUsage);
        return kExitUsage;
    }
    const Options &o = parsed.options;
    if (o.help) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    if (o.version) {
        printf("aptx-decode %s\n", APTX_VERSION);
        return kExitOk;
    }
    if (o.demo) return run_demo(o);
    if (o.input != "-" && is_capture_file(o.input)) return decode_capture(o);
    if (o.list || o.stream != 0) {
        fprintf(stderr, "aptx-decode: %s: --list and --stream are for btsnoop captures\n",
                o.input.c_str());
        return kExitUsage;
    }
    return decode_file(o);
}
