// Follows a Bluetooth capture the way a host follows its links, one layer on top of the other:
// HCI and ACL (hci_acl), L2CAP channels (l2cap_channels), AVDTP signalling (avdtp_signalling)
// and A2DP media (a2dp_media). This is the pipeline put together, and what it found.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "capture/a2dp_codecs.h"
#include "capture/a2dp_media.h"
#include "capture/avdtp_signalling.h"
#include "capture/btsnoop.h"
#include "capture/capture_notes.h"
#include "capture/codec_names.h"
#include "capture/hci_acl.h"
#include "capture/l2cap_channels.h"

namespace aptx_host {

class CaptureAnalyzer {
  public:
    using MediaHandler = A2dpMedia::Handler;
    using EndHandler = AvdtpSignalling::EndHandler;

    CaptureAnalyzer(MediaHandler media, EndHandler end, void *user)
        : media_(notes_, media, user), avdtp_(notes_, addresses_, media_, end, user),
          l2cap_(notes_, avdtp_), hci_(notes_, addresses_, l2cap_) {}
    CaptureAnalyzer(const CaptureAnalyzer &) = delete;
    CaptureAnalyzer &operator=(const CaptureAnalyzer &) = delete;

    // Every codec's payloads to the media handler, not only aptX's.
    void hand_on_every_codec() { media_.hand_on_every_codec(); }

    void feed(const HciRecord &record) { hci_.feed(record); }
    // After the last record: what streams still hold back goes out.
    void finish() { avdtp_.finish(); }

    const std::vector<CaptureStream> &streams() const { return avdtp_.streams(); }
    const std::vector<OfferedCodec> &offered() const { return avdtp_.offered(); }
    const std::map<std::string, Anomaly> &anomalies() const { return notes_.anomalies(); }
    const std::vector<AnomalyEvent> &anomaly_events() const { return notes_.events(); }
    bool saw_avdtp_signalling() const { return avdtp_.saw_signalling(); }

  private:
    CaptureNotes notes_;
    LinkAddresses addresses_;
    A2dpMedia media_;
    AvdtpSignalling avdtp_;
    L2capChannels l2cap_;
    HciAcl hci_;
};

} // namespace aptx_host
