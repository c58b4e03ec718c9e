#include "capture/a2dp_media.h"

#include <string.h>

#include "capture/a2dp_codecs.h"
#include "capture/rtp_evidence.h"
#include "parity_cycle.h"
#include "variant.h"

namespace aptx_host {
namespace {

// A packet too short for its headers carries no audio: a segment starts at the next one that does.
void unusable(CaptureStream &s, bool segment_start) {
    ++s.unusable_packets;
    s.resume_pending |= segment_start;
}

} // namespace

void A2dpMedia::packet(CaptureStream &s, const CaptureFrame &f) {
    if (s.ended) return;
    ++s.packets;
    if (!s.direction_known && f.direction_known) {
        s.direction_known = true;
        s.media_received = f.received;
    }
    if (f.cut) {
        ++s.cut_packets;
        s.cut_unmarked += f.cut_unmarked;
        if (s.cut_records.size() < kMaxCutKept) {
            s.cut_records.push_back(f.record);
            s.cut_times.push_back(f.timestamp_us);
        }
        return;
    }
    if (duplicate(s, f)) return;
    const bool segment_start = s.resume_pending;
    s.resume_pending = false;
    if (s.rtp_decided) return deliver(s, f, segment_start);
    s.first_packets.emplace_back(f.data, f.data + f.size);
    s.first_frames.push_back(f);
    s.first_starts.push_back(segment_start);
    if (s.first_packets.size() == kFirstPackets) decide(s);
}

// The same bytes again, captured before the packet could have played out: the capture logged it
// twice (or the sender sent it twice), and it carries no audio of its own, with RTP or without.
// Silence can give two packets of the same bytes, but a sender paces those a packet's time apart.
bool A2dpMedia::duplicate(CaptureStream &s, const CaptureFrame &f) {
    const bool same = !s.previous.empty() && s.previous.size() == f.size &&
                      memcmp(s.previous.data(), f.data, f.size) == 0;
    const uint64_t since = f.timestamp_us - s.previous_us;
    const int32_t configured = configured_rate(s.capability);
    const uint64_t rate = uint64_t(configured > 0 ? configured : 48000);
    const uint64_t frames =
        f.size / aptx::group_bytes(aptx::variant_of(s.hd)) * aptx::kFramesPerGroup;
    // Within half the packet's audio of the first: sooner than the next one can be due.
    if (same && f.timestamp_us >= s.previous_us && since * rate * 2 < frames * 1000000) {
        ++s.duplicates;
        if (s.duplicate_records.size() < kMaxCutKept) {
            s.duplicate_records.push_back(f.record);
            s.duplicate_times.push_back(f.timestamp_us);
        }
        notes_.note(f,
                    {"duplicate media packet dropped", "duplicate media packets dropped", false});
        return true;
    }
    s.previous.assign(f.data, f.data + f.size);
    s.previous_us = f.timestamp_us;
    return false;
}

void A2dpMedia::flush(CaptureStream &s) {
    if (!s.rtp_decided && !s.first_packets.empty()) decide(s);
}

// An RTP header shows in every one of the first packets, its fields those of one stream; and for
// aptX the payloads must keep the parity cycle at least as well with it taken off as left on, so
// that a header is taken off only where it is there, and never left in.
void A2dpMedia::decide(CaptureStream &s) {
    bool rtp = rtp_headers_fit(s.first_packets);
    if (rtp && s.aptx) {
        const CycleVerdict cycle = rtp_by_cycle(s.first_packets, s.scms_t ? 1 : 0, s.hd);
        rtp = cycle != CycleVerdict::without_rtp;
    }
    s.has_rtp = rtp;
    s.rtp_decided = true;
    // A held packet too short for its headers passes its mark on to the next, as live ones do.
    const bool pending = s.resume_pending;
    s.resume_pending = false;
    for (size_t i = 0; i < s.first_packets.size(); ++i) {
        const bool start = s.first_starts[i] != 0 || s.resume_pending;
        s.resume_pending = false;
        deliver(s, s.first_frames[i].with(s.first_packets[i].data(), s.first_packets[i].size()),
                start);
    }
    s.resume_pending |= pending;
    s.first_packets.clear();
    s.first_frames.clear();
    s.first_starts.clear();
}

// A capture that joined a stream part way holds its groups from some point of the parity
// cycle, while a decoder counts the cycle from its first group: the groups before the cycle's
// start are left out, so that the decoder starts in step (they are less than a cycle, and the
// decoder withholds its first frames anyway).
size_t A2dpMedia::cycle_start(CaptureStream &s, const uint8_t *p, size_t at, size_t end) {
    const aptx::Variant variant = aptx::variant_of(s.hd);
    const size_t group = aptx::group_bytes(variant);
    const std::optional<uint8_t> position =
        aptx::cycle_position(p + at, uint32_t((end - at) / group), variant);
    s.cycle_aligned = true;
    if (!position) return at;
    return at + (aptx::kCycleGroups - *position) % aptx::kCycleGroups * group;
}

void A2dpMedia::deliver(CaptureStream &s, const CaptureFrame &f, bool segment_start) {
    const uint8_t *p = f.data;
    size_t at = 0, end = f.size;
    std::optional<RtpHeader> rtp;
    if (s.has_rtp) {
        rtp = read_whole_rtp_header(p, f.size);
        if (!rtp) return unusable(s, segment_start);
        at = rtp->payload_begin;
        end = rtp->payload_end;
    }
    if (s.scms_t) {
        if (at >= end) return unusable(s, segment_start);
        ++at;
    }
    if (!s.aptx && !every_codec_) return;
    if (s.aptx && s.channel == kChannelByContent && !s.cycle_aligned)
        at = cycle_start(s, p, at, end);
    if (handler_ != nullptr) handler_(user_, {f, s, p + at, end - at, rtp, segment_start});
}

} // namespace aptx_host
