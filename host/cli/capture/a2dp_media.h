// A2DP media: a stream's media packets, their RTP header and SCMS-T byte removed where the stream
// has them and RTP's sequence followed for losses, handed on as the codec's payloads. Whether a
// stream's packets carry RTP is read from its first ones, whatever the codec: A2DP's aptX format
// has none, but some sources send one anyway, and some aptX HD sources leave it out. A packet
// captured twice, the copy right behind the first, is counted and dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_frame.h"
#include "capture/capture_notes.h"
#include "capture/rtp_header.h"

namespace aptx_host {

// Who and what a stream is, from its signalling.
struct StreamIdentity {
    int number = 0;
    uint16_t handle = 0;
    uint32_t controller = 0;                   // as CaptureFrame::controller has it
    std::string local_address, remote_address; // "" when the capture does not show them
    std::vector<uint8_t> capability;           // the media codec element, category byte first
    bool scms_t = false;                       // content protection SCMS-T configured
    bool aptx = false, hd = false;             // from the A2DP codec table
    // Where it came from, to match later signalling to it.
    bool configured_by_received = false;
    uint8_t acp_seid = 0, int_seid = 0;
    int channel = -1; // media channel index, -1 until Open and the channel
    bool ended = false;
    // No signalling configured it: its channel's packets keep the aptX cycle. It has no
    // capability, and its rate comes from its timing (or is given).
    bool found_by_content = false;
    // Where a Reconfigure started it: the record of the accepting response, 0 for none.
    uint64_t reconfigured_record = 0, reconfigured_us = 0;

    LinkKey link() const { return link_key(controller, handle); }
};

// A media channel found by its content, not by the L2CAP connection of it.
inline constexpr int kChannelByContent = -2;

// What its media packets showed.
struct StreamStats {
    bool direction_known = false, media_received = false;
    uint64_t packets = 0;
    uint64_t unusable_packets = 0;     // too short for their headers
    uint64_t cut_packets = 0;          // cut short when captured: their audio is not in the file
    uint64_t cut_unmarked = 0;         // of them, those whose record does not say so
    uint64_t unread_packets = 0;       // on a channel in an L2CAP mode that is not read
    const char *unread_mode = nullptr; // that mode's name
    uint64_t duplicates = 0; // the same bytes as the packet before, right behind it: dropped
    std::vector<uint64_t> duplicate_records, duplicate_times; // of them, the first kMaxCutKept
    std::vector<uint8_t> previous; // the last packet's bytes, and when it was captured
    uint64_t previous_us = 0;
    bool cycle_aligned = false; // a channel found by content: its first payload was cut to
                                // start where the parity cycle does
    // AVDTP Suspend and Start: a pause in the media, no loss.
    bool suspended = false;      // a Suspend accepted, no Start since
    bool resume_pending = false; // a Start after a Suspend: the next packet starts a segment
    // The packets cut short when captured, as record and capture time, the first kMaxCutKept.
    std::vector<uint64_t> cut_records, cut_times;
};

inline constexpr size_t kMaxCutKept = 10000;

// Whether its packets carry RTP, decided from the first of them.
struct RtpDetection {
    bool has_rtp = false;     // decided from the first packets, whatever the codec
    bool rtp_decided = false; // until then they are kept here
    std::vector<std::vector<uint8_t>> first_packets;
    std::vector<CaptureFrame> first_frames; // as they came, their data in first_packets
    std::vector<char> first_starts;         // whether each starts a segment
};

// One stream as the capture shows it: the three kept apart, so that a reconfiguration keeps the
// identity and starts the rest anew.
struct CaptureStream : StreamIdentity, StreamStats, RtpDetection {};

// One media payload as it is handed on: all that is known of it travels here, none of it on the
// stream.
struct MediaPacket {
    const CaptureFrame &frame; // the packet as it came, headers and all: its record and time
    const CaptureStream &stream;
    const uint8_t *payload; // the codec's bytes: headers removed as the codec's transport needs
    size_t size;
    std::optional<RtpHeader> rtp; // where the stream's packets carry RTP
    bool segment_start;           // the first packet after a Start that followed a Suspend
};

class A2dpMedia {
  public:
    // Called for each media payload of a stream.
    using Handler = void (*)(void *user, const MediaPacket &packet);

    A2dpMedia(CaptureNotes &notes, Handler handler, void *user)
        : notes_(notes), handler_(handler), user_(user) {}

    // Every codec's payloads go to the handler, not only aptX's: for the timing of them all.
    void hand_on_every_codec() { every_codec_ = true; }

    // Packets read before a stream's RTP header is decided: enough that one captured twice or a
    // few lost among them still leave the header's fields to judge by.
    static constexpr size_t kFirstPackets = 8;

    // One media packet of `s`.
    void packet(CaptureStream &s, const CaptureFrame &packet);
    // Decides with the packets there are, where the stream ends before kFirstPackets.
    void flush(CaptureStream &s);

  private:
    bool duplicate(CaptureStream &s, const CaptureFrame &f);
    void decide(CaptureStream &s);
    void deliver(CaptureStream &s, const CaptureFrame &f, bool segment_start);
    size_t cycle_start(CaptureStream &s, const uint8_t *p, size_t at, size_t end);

    CaptureNotes &notes_;
    Handler handler_;
    void *user_;
    bool every_codec_ = false;
};

} // namespace aptx_host
