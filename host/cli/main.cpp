#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "guarded_entry.h"
#include "input_kind.h"
#include "input_source.h"
#include "interrupt_cleanup.h"
#include "plugin_loader.h"
#include "signal_synth.h"

#ifndef APTX_VERSION
#define APTX_VERSION "unknown"
#endif
#ifndef APTX_CODEC_VERSION
#define APTX_CODEC_VERSION "an unknown aptX library"
#endif

namespace aptx_host {

int print_version(const Options &o) {
    const std::string path = o.plugin.empty() ? default_plugin_path() : o.plugin;
    Plugin plugin;
    std::string error;
    const bool loads = load_plugin(path, plugin, error);
    const std::string version = plugin_version(path);
    printf("aptx-decode %s, built with %s\nplug-in: %s (%s%s)\n", APTX_VERSION, APTX_CODEC_VERSION,
           path.c_str(), loads ? "loads" : error.c_str(),
           version.empty() ? "" : (", version " + version).c_str());
    if (loads) unload_plugin(plugin);
    return kExitOk;
}

namespace {

// Content decides; a capture's name only counts where the content does not tell, so that a
// damaged capture still gets a capture's error.
bool is_capture(const InputSource &in) {
    const std::vector<uint8_t> &head = in.head();
    const Container kind = sniff_container(head.data(), head.size());
    if (kind == Container::btsnoop || kind == Container::pcap || kind == Container::pcapng)
        return true;
    const std::string extension = lowercase_extension(in.path());
    if (extension != ".btsnoop" && extension != ".cap" && extension != ".snoop" &&
        extension != ".log")
        return false;
    for (bool hd : {false, true}) {
        if (head.size() / group_bytes(hd) >= kMinGroupsToJudge &&
            cycle_share(head.data(), head.size(), hd) >= kMinCycleShare)
            return false;
    }
    return true;
}

int run(const Options &o) {
    install_interrupt_cleanup();
    if (o.demo) return run_demo(o);
    InputSource in;
    std::string error;
    if (!in.open(o.input, error)) {
        complain(error);
        return kExitInput;
    }
    const Container kind = sniff_container(in.head().data(), in.head().size());
    if (is_capture(in)) {
        if (!o.raw_stream_options.empty()) {
            complain(o.raw_stream_options.front() + " does not apply to a capture, which names "
                                                    "each stream's codec itself (try --help)");
            return kExitUsage;
        }
        return decode_capture(o, in);
    }
    if (kind != Container::none) {
        complain(in.name() + " is " + container_description(kind) + ", not a raw aptX stream");
        return kExitInput;
    }
    if (o.list || o.stream != 0) {
        complain(in.name() + ": --list and --stream are for btsnoop captures (try --help)");
        return kExitUsage;
    }
    return decode_file(o, in);
}

} // namespace
} // namespace aptx_host

static int tool_main(const std::vector<std::string> &arguments) {
    using namespace aptx_host;
    const ParseResult parsed = parse_options(arguments);
    if (!parsed.error.empty()) {
        complain(parsed.error + " (try --help)");
        return kExitUsage;
    }
    const Options &o = parsed.options;
    if (o.help) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    if (o.version) return print_version(o);
    return run(o);
}

int main(int argc, char **argv) { return aptx_host::run_guarded(argc, argv, tool_main); }
