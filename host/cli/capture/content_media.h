// Media found by what it carries: a channel that no signalling in the capture opened (a capture
// started mid-stream, or one that missed a channel's opening) is held for its first packets, and
// where those keep the aptX or aptX HD parity cycle, with or without an RTP header and SCMS-T's
// byte, it is a stream. The signalling then joins it to a configured stream that lacks its channel,
// or makes it a stream of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "capture/capture_frame.h"

namespace aptx_host {

struct ContentVerdict {
    bool hd = false;     // aptX HD, else aptX
    bool rtp = false;    // each packet starts with an RTP header
    bool scms_t = false; // and then with SCMS-T's content protection byte
};

// What a channel's first packets carry, by the cycle test that tells raw files apart: aptX or
// aptX HD when most of their groups keep its cycle, else nothing.
std::optional<ContentVerdict> judge_content(const std::vector<std::vector<uint8_t>> &packets);

// Where a channel found to carry media goes.
class ContentStreams {
  public:
    virtual ~ContentStreams() = default;
    // The stream for the channel of `first`, its first packet: an index of the caller's.
    virtual int stream_by_content(const CaptureFrame &first, const ContentVerdict &verdict) = 0;
    virtual void content_packet(int stream, const CaptureFrame &packet) = 0;
    // Whether the capture shows the link connected: its Connection Complete, no disconnection.
    virtual bool link_connected(LinkKey link) const = 0;
};

class ContentMedia {
  public:
    explicit ContentMedia(ContentStreams &streams) : streams_(streams) {}

    // A packet of an unclaimed channel (handle, direction and cid set).
    void packet(const CaptureFrame &packet);
    // At the end of the capture: the channels still held are judged with what they have.
    void finish();
    // Those links are gone: a channel on the same handle later is another one.
    void links_ended(uint32_t controller, int handle);

    // A channel is judged once it has this many bytes and packets, or this many packets.
    static constexpr size_t kJudgeBytes = 4096, kJudgePackets = 32;
    // What a channel must show before it is called a stream: this many packets, and a link that
    // the capture shows connected, or this much audio. A single packet that keeps the cycle by
    // chance, or a vendor's debug traffic on a handle of its own, is no stream.
    static constexpr size_t kLeastPackets = 4, kUnconnectedBytes = 16384;

  private:
    struct Held {
        CaptureFrame frame; // its data in `bytes`
        std::vector<uint8_t> bytes;
    };
    struct Channel {
        enum { holding, media, other } state = holding;
        std::vector<Held> held;
        size_t bytes = 0;
        int stream = -1;
        LinkKey link = 0;
    };
    void judge(Channel &ch);

    ContentStreams &streams_;
    std::map<std::tuple<LinkKey, bool, uint16_t>, Channel> channels_; // link, direction, cid
};

} // namespace aptx_host
