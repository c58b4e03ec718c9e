// AVDTP: the signalling of each link, its fragmented messages put together, each response
// matched to its command, and from them the stream endpoints' configurations: one stream for
// each configuration, with its media channel once the stream opens.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/a2dp_media.h"
#include "capture/capture_notes.h"
#include "capture/content_media.h"
#include "capture/hci_acl.h"
#include "capture/l2cap_channels.h"

namespace aptx_host {

struct OfferedCodec {
    uint16_t handle = 0;
    uint32_t controller = 0;
    bool offered_by_received = false; // the capability came from the remote device
    bool direction_known = true;      // false where the capture does not record directions
    uint8_t seid = 0;
    std::vector<uint8_t> capability;
};

class AvdtpSignalling : public AvdtpChannels, ContentStreams {
  public:
    // Called when a stream ends (closed, aborted or reconfigured into a new one).
    using EndHandler = void (*)(void *user, CaptureStream &stream);

    AvdtpSignalling(CaptureNotes &notes, const LinkAddresses &addresses, A2dpMedia &media,
                    EndHandler end, void *user)
        : notes_(notes), addresses_(addresses), media_(media), end_(end), user_(user),
          content_(*this) {}

    void opened(const CaptureFrame &at, int channel, bool signalling) override;
    void closed(int channel) override;
    void links_ended(uint32_t controller, int handle) override;
    void signalling(const CaptureFrame &packet) override;
    void media(const CaptureFrame &packet) override;
    void unclaimed(const CaptureFrame &packet) override { content_.packet(packet); }
    bool awaits_media(LinkKey link) const override;
    void unread(const CaptureFrame &packet, const char *mode) override;

    // At the end of the capture: the streams still open decide what they have read.
    void finish();

    const std::vector<CaptureStream> &streams() const { return streams_; }
    const std::vector<OfferedCodec> &offered() const { return offered_; }
    bool saw_signalling() const { return saw_signalling_; }

  private:
    struct PendingCommand {
        uint8_t signal;
        std::vector<uint8_t> payload;
    };
    struct Fragments {
        std::vector<uint8_t> payload;
        uint8_t signal = 0, label = 0, message_type = 0;
        bool active = false;
    };
    // A whole message, `f` the packet that completed it.
    void message(const CaptureFrame &f, uint8_t label, uint8_t message_type, uint8_t signal,
                 const std::vector<uint8_t> &payload);
    // An accepted command, with the link it was on and the side that sent it.
    struct Accepted {
        const CaptureFrame &response;
        LinkKey link;
        bool command_received;
        uint8_t signal;
        uint8_t acp_seid;
        const std::vector<uint8_t> &command, &reply;
    };
    void accepted(const Accepted &a);
    void offered_codecs(const Accepted &a);
    void reconfigured(const Accepted &a);
    void paused(const Accepted &a);
    // A channel found by its content: joined to the one configured stream on its link that
    // waits for a channel of its codec (the capture missed the channel's opening), or a stream
    // of its own.
    int stream_by_content(const CaptureFrame &first, const ContentVerdict &verdict) override;
    void content_packet(int stream, const CaptureFrame &packet) override;
    bool link_connected(LinkKey link) const override { return addresses_.connected(link); }
    int find_stream(LinkKey link, bool command_received, uint8_t acp_seid) const;
    // The same, or else the one stream of the link found by content whose endpoint no
    // signalling named yet: the capture missed its configuration, and this command names it.
    int find_or_bind(LinkKey link, bool command_received, uint8_t acp_seid);
    void end_stream(int index);
    int new_stream(const CaptureFrame &f, bool command_received, uint8_t acp_seid, uint8_t int_seid,
                   const std::vector<uint8_t> &service_capabilities, const CaptureStream *previous);

    CaptureNotes &notes_;
    const LinkAddresses &addresses_;
    A2dpMedia &media_;
    EndHandler end_;
    void *user_;
    std::map<int, LinkKey> link_of_;                                    // channel: its link
    std::map<int, int> stream_of_;                                      // media channel: stream
    std::map<std::tuple<int, bool, uint8_t>, PendingCommand> commands_; // channel, dir, label
    std::map<std::pair<int, bool>, Fragments> fragments_;
    std::vector<int> awaiting_media_; // streams opened whose media channel is still to come
    std::vector<CaptureStream> streams_;
    std::vector<OfferedCodec> offered_;
    bool saw_signalling_ = false;
    ContentMedia content_;
    std::map<int, int> reconfigured_to_; // a content channel's stream: the one it became
};

} // namespace aptx_host
