#include <stdio.h>

#include <string>
#include <vector>

#include "capability.h"
#include "decode/demo.h"
#include "decode/loaded_plugin.h"
#include "decode/plugin_loader.h"
#include "input/input_kind.h"
#include "input/input_source.h"
#include "input/packing.h"
#include "messages.h"
#include "output/standard_output.h"
#include "paths.h"
#include "platform/guarded_entry.h"
#include "platform/interrupt_cleanup.h"
#include "runner/decode_archive.h"
#include "runner/decode_capture.h"
#include "runner/decode_file.h"
#include "signal_synth.h"
#include "variant.h"

#ifndef APTX_VERSION
#define APTX_VERSION "unknown"
#endif
#ifndef APTX_CODEC_VERSION
#define APTX_CODEC_VERSION "an unknown aptX library"
#endif

namespace aptx_host {

namespace {

int print_version(const Options &o) {
    const std::string path = o.plugin.empty() ? default_plugin_path() : o.plugin;
    LoadedPlugin plugin;
    Failure failure;
    const bool loads = plugin.load(path, failure);
    const std::string version = plugin_version(path);
    printf("aptx-decode %s, built with %s\nplug-in: %s (%s%s)\n", APTX_VERSION, APTX_CODEC_VERSION,
           path.c_str(), loads ? "loads" : failure.message.c_str(),
           version.empty() ? "" : (", version " + version).c_str());
    return kExitOk;
}

bool keeps_a_cycle(const std::vector<uint8_t> &head) {
    for (bool hd : {false, true}) {
        if (head.size() / aptx::group_bytes(aptx::variant_of(hd)) >= kMinGroupsToJudge &&
            cycle_share(head.data(), head.size(), hd) >= kMinCycleShare)
            return true;
    }
    return false;
}

// Content decides; a capture's name only counts where the content does not tell, so that a
// damaged capture still gets a capture's error.
bool is_capture(const InputSource &in, Container kind) {
    if (kind == Container::btsnoop || kind == Container::pcap || kind == Container::pcapng)
        return true;
    const std::string extension = lowercase_extension(in.path());
    if (extension != ".btsnoop" && extension != ".cap" && extension != ".snoop" &&
        extension != ".log")
        return false;
    return !keeps_a_cycle(in.head());
}

// Compressed or archived, by the magic. gzip's and bzip2's are short enough for a raw stream to
// start with by chance; such a stream keeps its cycle, which compressed bytes never do. A zip or
// tar archive may store an aptX capture as it is, cycle and all, so its longer magic decides.
bool is_packed(const InputSource &in) {
    const std::vector<uint8_t> &head = in.head();
    const Packing packing = sniff_packing(head.data(), head.size());
    if (packing == Packing::gzip || packing == Packing::bzip2) return !keeps_a_cycle(head);
    return packing != Packing::none;
}

int decode_input(Options &o) {
    InputSource in;
    Failure failure;
    if (!in.open(o.input, failure)) return report(failure);
    const Container kind = sniff_container(in.head().data(), in.head().size());
    const bool packed = is_packed(in);
    const bool capture = packed || is_capture(in, kind);
    if (!capture && kind != Container::none) {
        return report({kExitInput, in.name() + " is " + container_description(kind) +
                                       ", not a raw aptX stream"});
    }
    if (!settle_input_kind(o, capture, failure)) return report(failure);
    if (packed) return decode_archive(o, in);
    return capture ? decode_capture(o, in, kind) : decode_file(o, in);
}

} // namespace
} // namespace aptx_host

static int run_mode(const std::vector<std::string> &arguments) {
    using namespace aptx_host;
    Options o;
    Failure failure;
    if (!parse_options(arguments, o, failure)) {
        failure.message += " (try --help)";
        return report(failure);
    }
    switch (o.mode) {
    case Mode::help:
        fputs(kUsage, stdout);
        return kExitOk;
    case Mode::version:
        return print_version(o);
    case Mode::demo:
        install_interrupt_cleanup();
        return run_demo(o);
    default:
        install_interrupt_cleanup();
        return decode_input(o);
    }
}

// Every mode's reports on standard output count: one lost makes the run fail.
static int tool_main(const std::vector<std::string> &arguments) {
    using namespace aptx_host;
    hold_closed_standard_descriptors();
    const int code = run_mode(arguments);
    Failure failure;
    if (close_standard_output(failure)) return code;
    complain(failure.message);
    return code != kExitOk ? code : failure.exit_code;
}

int main(int argc, char **argv) { return aptx_host::run_guarded(argc, argv, tool_main); }
