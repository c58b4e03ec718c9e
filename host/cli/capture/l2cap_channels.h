// L2CAP: the channel signalling on CID 1, which maps each direction's CIDs to a channel and its
// PSM. AVDTP's channels (PSM 0x0019) go up: the first on a link carries its signalling, the
// ones after it media. Packets on channels that no signalling in the capture opened go up as
// unclaimed, for their content to tell what they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <tuple>
#include <vector>

#include "capture_notes.h"
#include "hci_acl.h"

namespace aptx_host {

// AVDTP's channels, numbered from 0 in the order they open.
class AvdtpChannels {
  public:
    virtual ~AvdtpChannels() = default;
    virtual void opened(const CaptureFrame &at, int channel, bool signalling) = 0; // on at.handle
    virtual void closed(int channel) = 0;
    // Every channel of the links is closed already; what else the links held ends now.
    virtual void links_ended(uint32_t controller, int handle) { (void)controller, (void)handle; }
    // A frame's AVDTP packet, its channel set.
    virtual void signalling(const CaptureFrame &packet) = 0;
    virtual void media(const CaptureFrame &packet) = 0;
    // A packet on a channel whose opening the capture does not show (its cid set).
    virtual void unclaimed(const CaptureFrame &) {}
};

class L2capChannels : public L2capFrames {
  public:
    L2capChannels(CaptureNotes &notes, AvdtpChannels &up) : notes_(notes), up_(up) {}
    void frame(const CaptureFrame &frame) override;
    void links_ended(uint32_t controller, int handle) override;

  private:
    struct Channel {
        LinkKey link;
        uint16_t psm;
        bool signalling;
        bool open = true;
    };
    struct PendingConnect {
        uint16_t psm, source_cid;
    };
    void channel_signalling(const CaptureFrame &f);
    void command(const CaptureFrame &f, uint8_t code, uint8_t ident, const uint8_t *d, size_t len);
    void connected(const CaptureFrame &f, uint16_t psm, uint16_t dcid, uint16_t scid);

    CaptureNotes &notes_;
    AvdtpChannels &up_;
    std::vector<Channel> channels_;
    std::map<std::tuple<LinkKey, bool, uint8_t>, PendingConnect> connects_; // link, dir, ident
    std::map<std::tuple<LinkKey, bool, uint16_t>, int> channel_by_cid_;     // link, dir, CID
};

} // namespace aptx_host
