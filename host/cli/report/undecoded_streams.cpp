/*
 * Tells the user which aptX streams the capture itself keeps from being decoded, and picks the
 * exit code for them. A misapplied --rate ends the check before any stream is looked at; otherwise
 * each selected stream is checked in turn, and one that fails sets the code for the whole input.
 */
#include "report/undecoded_streams.h"

#include "failure.h"
#include "messages.h"

namespace aptx_host {

// Exactly half is enough: 3 of 6 counts, 2 of 5 does not. The first test keeps out a stream with
// no packets, for which 0 >= 0 would hold.
bool mostly_cut(const CaptureStream &s) {
    return s.cut_packets > 0 && s.cut_packets * 2 >= s.packets;
}

namespace {

// Most packets cut short is the sign of a capture that keeps the start of each, whether or not
// the records say so; a few unmarked ones are damage.
void say_cut(const std::string &name, const CaptureStream &s) {
    // Of 100 packets with 5 cut, 2 of them unmarked, the first message tells of 2 and the second
    // of the other 3. Once half are cut, the unmarked ones join the second message.
    const uint64_t damaged = mostly_cut(s) ? 0 : s.cut_unmarked;
    if (damaged > 0) {
        complain(name + ": stream " + std::to_string(s.number) + ": " +
                 count_of(damaged, "media packet holds less than its",
                          "media packets hold less than their") +
                 " ACL length says (damaged records); that audio is lost");
    }
    if (s.cut_packets == damaged) return;
    const bool all = s.cut_packets == s.packets;
    const std::string packets = count_of(s.packets, "media packet", "media packets");
    complain(name + ": stream " + std::to_string(s.number) + ": " +
             (all ? "its " + packets + (s.packets == 1 ? " was" : " were")
                  : std::to_string(s.cut_packets - damaged) + " of its " + packets + " were") +
             " cut short when captured (a filtered or snap-length capture); " +
             (all ? "the audio is" : "their audio is") +
             " not in this file: capture with whole packets");
}

} // namespace

int report_undecoded(const std::string &name, const CaptureAnalyzer &a, const Options &o,
                     const std::vector<uint64_t> &payloads, const std::vector<StreamRate> &rates) {
    // Stream numbers start at 1; the range test guards the index below.
    const bool named = o.stream > 0 && size_t(o.stream) <= a.streams().size();
    if (o.stream_rate != 0 && named && !a.streams()[size_t(o.stream) - 1].found_by_content) {
        complain("--rate is for a stream found by content; stream " + std::to_string(o.stream) +
                 "'s configuration names its rate (leave out --rate)");
        return kExitUsage;
    }
    int code = kExitOk;
    for (const CaptureStream &s : a.streams()) {
        if (!s.aptx || (o.stream != 0 && s.number != o.stream)) continue;
        if (s.cut_packets > 0) say_cut(name, s);
        // A few cut packets are reported but leave the exit code alone, as the rest still decodes.
        if (!o.list && mostly_cut(s)) code = kExitInput;
        if (!o.list && s.unread_packets > 0) {
            complain(name + ": stream " + std::to_string(s.number) +
                     ": its media channel is in L2CAP " + s.unread_mode + ", which is not read: " +
                     count_of(s.unread_packets, "packet", "packets") + " not decoded");
            code = kExitInput;
        }
        // Only the length of payloads is tested, so rates must reach at least as far. A stream
        // that handed on no payloads is passed over, since a rate would not help it.
        const size_t i = size_t(s.number) - 1;
        const bool media = i < payloads.size() && payloads[i] > 0;
        if (o.list || !s.found_by_content || !media || rates[i].rate != 0) continue;
        complain(name + ": stream " + std::to_string(s.number) +
                 " was found by content, and its timing does not tell its rate: give --stream " +
                 std::to_string(s.number) + " --rate HZ");
        code = kExitInput;
    }
    return code;
}

} // namespace aptx_host
