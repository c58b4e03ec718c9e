/*
 * Turns the analyzer's list of streams and the run's options into an exit code, with a message for
 * each refusal. check_streams settles an empty capture first, then a stream asked for by number,
 * then whether there is an aptX stream at all; the later steps rely on the list not being empty.
 */
#include "report/capture_request.h"

#include <map>
#include <string>

#include "capture/codec_names.h"
#include "messages.h"
#include "report/capture_table.h"

namespace aptx_host {
namespace {

// "1 SBC stream", "2 SBC streams and 1 AAC stream".
std::string codecs_seen(const CaptureAnalyzer &a) {
    std::map<std::string, uint64_t> by_codec;
    for (const CaptureStream &s : a.streams())
        ++by_codec[stream_codec_name(s)];
    std::string text;
    size_t i = 0;
    for (const auto &[codec, n] : by_codec) {
        // i counts the codecs reached so far. With three, the second brings i to 2 and takes a
        // comma; the third brings it to 3, the size of the map, and takes " and ".
        if (i > 0)
            text += ++i == by_codec.size() ? " and " : ", ";
        else
            ++i;
        text += count_of(n, (codec + " stream").c_str(), (codec + " streams").c_str());
    }
    return text;
}

} // namespace

int check_streams(const Options &o, const std::string &name, const CaptureAnalyzer &a) {
    if (a.streams().empty()) {
        complain(name + ": " +
                 (!a.saw_avdtp_signalling()
                      ? "no AVDTP signalling in this capture, and no channel whose packets keep "
                        "the aptX cycle, so no stream to decode"
                      : "the AVDTP signalling never configures a stream"));
        // Listing what a capture holds succeeds on any capture, also on one that holds none.
        return o.list && o.stream == 0 ? kExitOk : kExitInput;
    }
    if (o.stream != 0) {
        // Streams are numbered from 1, so the list's size is itself a valid number and the lookup
        // below subtracts 1.
        if (size_t(o.stream) > a.streams().size()) {
            complain(name + ": there is no stream " + std::to_string(o.stream) +
                     " (the capture has " + count_of(a.streams().size(), "stream", "streams") +
                     ")");
            return kExitInput;
        }
        const CaptureStream &s = a.streams()[size_t(o.stream) - 1];
        if (!s.aptx) {
            complain(name + ": stream " + std::to_string(o.stream) + " is " + stream_codec_name(s) +
                     ", not aptX");
            return kExitInput;
        }
        return kExitOk;
    }
    for (const CaptureStream &s : a.streams()) {
        if (s.aptx) return kExitOk;
    }
    // Only a run that lists may go on without an aptX stream.
    if (!o.list) {
        complain("no aptX stream in " + name + " (" + codecs_seen(a) + ")");
        return kExitInput;
    }
    return kExitOk;
}

} // namespace aptx_host
