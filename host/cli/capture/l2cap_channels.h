// L2CAP: the channel signalling on CID 1, which maps each direction's CIDs to a channel and its
// PSM. AVDTP's channels (PSM 0x0019) go up: the first on a link carries its signalling, the
// ones after an accepted Open media. A channel that no signalling in the capture opened is read
// as AVDTP signalling where its packets show it (l2cap_unclaimed.cpp), else goes up as
// unclaimed, for its content to tell what it is; so do the packets of a channel taken for
// signalling that cannot be signalling.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <tuple>
#include <vector>

#include "capture/capture_notes.h"
#include "capture/hci_acl.h"
#include "capture/l2cap_modes.h"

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
    // A packet of a channel in an L2CAP mode that is not read (`mode` names it): lost.
    virtual void unread(const CaptureFrame &, const char *mode) { (void)mode; }
    // Whether a stream on the link waits for its media channel (an Open was accepted).
    virtual bool awaits_media(LinkKey) const { return false; }
};

class L2capChannels : public L2capFrames {
  public:
    L2capChannels(CaptureNotes &notes, AvdtpChannels &up) : notes_(notes), up_(up) {}
    void frame(const CaptureFrame &frame) override;
    void links_ended(uint32_t controller, int handle) override;

  private:
    struct Channel {
        Channel(LinkKey l, uint16_t p, bool s) : link(l), psm(p), signalling(s) {}
        LinkKey link;
        uint16_t psm;
        bool signalling;
        bool open = true;
        // Taken for signalling: its packets that cannot be, and those that can.
        uint64_t unlike = 0, alike = 0;
        uint8_t mode = 0;                // L2CAP mode, from its configuration (0 basic)
        bool no_fcs[2] = {false, false}; // each side asked for no FCS (by direction received)
        ModeReceiver rx[2];              // by direction received
    };
    // A channel whose opening the capture missed, held until its packets tell.
    struct Unclaimed {
        enum { holding, signalling, other } state = holding;
        std::vector<CaptureFrame> held; // their bytes in `bytes`
        std::vector<std::vector<uint8_t>> bytes;
        size_t alike = 0; // packets that look like signalling
    };
    using CidKey = std::tuple<LinkKey, bool, uint16_t>; // link, direction, CID
    void unclaimed(const CaptureFrame &payload);
    void take_as_signalling(const CidKey &key, const CaptureFrame &at);
    void hand_on(Unclaimed &u);
    void signalling_packet(Channel &ch, const CaptureFrame &payload);
    void configuration(const CaptureFrame &f, const uint8_t *d, size_t len);
    // The channel of a packet on `key` where two share it, told apart by what it carries.
    int of_twins(const CidKey &key, int channel, const CaptureFrame &payload) const;
    void map_cid(const CaptureFrame &f, const CidKey &key, int channel);
    // A frame of a channel not in basic mode, made basic: false where nothing goes up.
    bool unwrap(Channel &ch, const CaptureFrame &f, CaptureFrame &payload);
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
    std::map<CidKey, int> channel_by_cid_;
    // Where the capture records no directions, one side's CID of a channel can be the other's of
    // another (the headset's media CID the phone's signalling CID): the channel it was before.
    std::map<CidKey, int> twin_;
    std::map<CidKey, Unclaimed> unclaimed_;
    // Commands seen on unclaimed channels, for a response on another to match: link, dir, label.
    std::map<std::tuple<LinkKey, bool, uint8_t>, std::pair<uint8_t, uint16_t>> commands_;
    std::map<LinkKey, int> found_signalling_; // the signalling channel found by content, by link
    std::vector<uint8_t> sdu_;                // the SDU being handed up
};

} // namespace aptx_host
