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

#include "a2dp_media.h"
#include "capture_notes.h"
#include "hci_acl.h"
#include "l2cap_channels.h"

namespace aptx_host {

struct OfferedCodec {
    uint16_t handle = 0;
    bool offered_by_received = false; // the capability came from the remote device
    bool direction_known = true;      // false where the capture does not record directions
    uint8_t seid = 0;
    std::vector<uint8_t> capability;
};

class AvdtpSignalling : public AvdtpChannels {
  public:
    // Called when a stream ends (closed, aborted or reconfigured into a new one).
    using EndHandler = void (*)(void *user, CaptureStream &stream);

    AvdtpSignalling(CaptureNotes &notes, const LinkAddresses &addresses, A2dpMedia &media,
                    EndHandler end, void *user)
        : notes_(notes), addresses_(addresses), media_(media), end_(end), user_(user) {}

    void opened(int channel, uint16_t handle, bool signalling) override;
    void closed(int channel) override;
    void signalling(int channel, bool received, const uint8_t *p, size_t n) override;
    void media(int channel, bool received, const uint8_t *p, size_t n) override;

    // At the end of the capture: the streams still open decide what they have read.
    void finish();

    std::vector<CaptureStream> streams;
    std::vector<OfferedCodec> offered;
    bool saw_signalling = false;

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
    void message(int channel, bool received, uint8_t label, uint8_t message_type, uint8_t signal,
                 const std::vector<uint8_t> &payload);
    int find_stream(uint16_t handle, bool command_received, uint8_t acp_seid) const;
    void end_stream(int index);
    int new_stream(uint16_t handle, bool command_received, uint8_t acp_seid, uint8_t int_seid,
                   const std::vector<uint8_t> &service_capabilities, const CaptureStream *previous);

    CaptureNotes &notes_;
    const LinkAddresses &addresses_;
    A2dpMedia &media_;
    EndHandler end_;
    void *user_;
    std::map<int, uint16_t> handle_of_;                                 // channel: its link
    std::map<int, int> stream_of_;                                      // media channel: stream
    std::map<std::tuple<int, bool, uint8_t>, PendingCommand> commands_; // channel, dir, label
    std::map<std::pair<int, bool>, Fragments> fragments_;
    std::vector<int> awaiting_media_; // streams opened whose media channel is still to come
};

} // namespace aptx_host
