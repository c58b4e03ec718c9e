/*
 * Settles which sample rate a stream decodes at, where that rate came from and in which pass it
 * may be used. stream_rate ranks the sources: the signalled configuration first, then the command
 * line, then the packet timing. rate_in_pass applies that ranking to one pass, the second working
 * only from the map of rates it is handed. open_capture builds a new reader on each call, so a
 * pass can start again from the first record.
 */
#include "capture_passes.h"

#include "a2dp_codecs.h"
#include "pcap_reader.h"
#include "stream_timing.h"

namespace aptx_host {

const char *rate_from_name(RateFrom from) {
    switch (from) {
    case RateFrom::capability:
        return "capability";
    case RateFrom::timing:
        return "timing";
    case RateFrom::option:
        return "option";
    case RateFrom::none:
        break;
    }
    return "";
}

StreamRate stream_rate(const CaptureStream &s, const Options &o, bool whole) {
    if (!s.found_by_content) return {configured_rate(s.capability), RateFrom::capability};
    // The option counts only for the stream it names: with a rate given for stream 3, stream 4
    // still waits for its timing.
    if (o.stream_rate != 0 && o.stream == s.number) return {o.stream_rate, RateFrom::option};
    if (!whole) return {};
    const int rate = measure_stream_timing(s.timing).rate_from_timing;
    // A measured rate of 0 is labelled none, which keeps the stream out of the second pass.
    return {rate, rate != 0 ? RateFrom::timing : RateFrom::none};
}

std::optional<StreamRate> rate_in_pass(const CaptureStream &s, const Options &o, int pass,
                                       const std::map<int, StreamRate> &rates) {
    if (o.stream_rate != 0 && !s.found_by_content) return std::nullopt;
    if (pass == 1) {
        const StreamRate rate = stream_rate(s, o, false);
        if (s.found_by_content && rate.from != RateFrom::option) return std::nullopt;
        return rate;
    }
    auto it = rates.find(s.number);
    // Only timing rates pass here; streams with a configured or given rate had their turn in pass
    // 1 and would otherwise decode twice.
    if (it == rates.end() || it->second.from != RateFrom::timing) return std::nullopt;
    return it->second;
}

std::unique_ptr<HciRecordSource> open_capture(const std::vector<uint8_t> &bytes, bool is_pcap,
                                              Failure &failure) {
    if (is_pcap) {
        auto pcap = std::make_unique<PcapReader>();
        if (pcap->open(bytes.data(), bytes.size(), failure)) return pcap;
    } else {
        auto btsnoop = std::make_unique<BtsnoopReader>();
        if (btsnoop->open(bytes.data(), bytes.size(), failure)) return btsnoop;
    }
    return nullptr;
}

} // namespace aptx_host
