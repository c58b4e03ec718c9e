// Follows a Bluetooth capture the way a host follows its links: ACL reassembly, L2CAP channels,
// AVDTP signalling, and the media packets of each configured stream endpoint.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "btsnoop.h"

namespace aptx_host {

struct CaptureStream {
    int number = 0;
    uint16_t handle = 0;
    std::string local_address, remote_address; // "" when the capture does not show them
    std::vector<uint8_t> capability;           // the media codec element, category byte first
    bool scms_t = false;                       // content protection SCMS-T configured
    bool aptx = false, hd = false;
    bool direction_known = false, media_received = false;
    bool has_rtp = false;
    uint64_t packets = 0;
    uint64_t rtp_lost = 0;
    uint64_t unusable_packets = 0; // too short for their headers
    bool ended = false;
    // Where it came from, to match later signalling to it.
    bool configured_by_received = false;
    uint8_t acp_seid = 0, int_seid = 0;
    int channel = -1; // media channel index, -1 until Open and the channel
    bool rtp_started = false;
    uint16_t last_seq = 0;
};

struct OfferedCodec {
    uint16_t handle = 0;
    bool offered_by_received = false; // the capability came from the remote device
    uint8_t seid = 0;
    std::vector<uint8_t> capability;
};

// One record that could not be used, with when it was captured.
struct AnomalyEvent {
    uint64_t record = 0, timestamp_us = 0;
    std::string kind;
};

// Something in the capture that could not be used, counted by kind, with where it first occurred.
struct Anomaly {
    uint64_t count = 0;
    uint64_t first_record = 0, first_offset = 0;
    std::string detail;
};

class CaptureAnalyzer {
  public:
    // Called for each media payload of a stream, headers removed as the codec's transport needs.
    using MediaHandler = void (*)(void *user, CaptureStream &stream, const uint8_t *payload,
                                  size_t size, uint64_t timestamp_us);
    // Called when a stream ends (closed, aborted or reconfigured into a new one).
    using EndHandler = void (*)(void *user, CaptureStream &stream);

    CaptureAnalyzer(MediaHandler media, EndHandler end, void *user)
        : media_(media), end_(end), user_(user) {}

    void feed(const HciRecord &record);

    std::vector<CaptureStream> streams;
    std::vector<OfferedCodec> offered;
    std::map<std::string, Anomaly> anomalies;
    std::vector<AnomalyEvent> anomaly_events; // each of them, up to kMaxAnomalyEvents
    static constexpr size_t kMaxAnomalyEvents = 100000;
    const HciRecord *current_record() const { return record_; }
    bool saw_avdtp_signalling = false;
    uint64_t acl_records = 0;

  private:
    struct Channel {
        uint16_t handle;
        uint16_t psm;
        bool signalling;
        int stream = -1; // for media channels
        bool open = true;
    };
    struct Reassembly {
        std::vector<uint8_t> bytes;
        size_t expected = 0;
        bool active = false;
    };
    struct PendingConnect {
        uint16_t psm, source_cid;
    };
    struct PendingCommand {
        uint8_t signal;
        std::vector<uint8_t> payload;
    };
    struct SignalFragments {
        std::vector<uint8_t> payload;
        uint8_t signal = 0, label = 0, message_type = 0;
        bool active = false;
    };

    void note(const std::string &kind, const std::string &detail);
    void on_event(const uint8_t *p, size_t n);
    void on_acl(const uint8_t *p, size_t n, bool received);
    void on_l2cap(uint16_t handle, bool received, const std::vector<uint8_t> &frame);
    void on_l2cap_signalling(uint16_t handle, bool received, const uint8_t *p, size_t n);
    void on_avdtp_signalling(int channel, bool received, const uint8_t *p, size_t n);
    void on_avdtp_message(int channel, bool received, uint8_t label, uint8_t message_type,
                          uint8_t signal, const std::vector<uint8_t> &payload);
    void on_media(int channel, bool received, const uint8_t *p, size_t n);
    int find_stream(uint16_t handle, bool command_received, uint8_t acp_seid) const;
    void end_stream(int index);
    int new_stream(uint16_t handle, bool command_received, uint8_t acp_seid, uint8_t int_seid,
                   const std::vector<uint8_t> &service_capabilities, const CaptureStream *previous);

    MediaHandler media_;
    EndHandler end_;
    void *user_;
    const HciRecord *record_ = nullptr;
    std::string local_address_;
    std::map<uint16_t, std::string> remote_address_;
    std::map<std::pair<uint16_t, bool>, Reassembly> acl_;
    std::map<std::tuple<uint16_t, bool, uint8_t>, PendingConnect> connects_;
    std::vector<Channel> channels_;
    std::map<std::tuple<uint16_t, bool, uint16_t>, int> channel_by_cid_; // handle, direction, CID
    std::map<std::tuple<int, bool, uint8_t>, PendingCommand> commands_; // channel, direction, label
    std::map<std::pair<int, bool>, SignalFragments> fragments_;
    std::vector<int> awaiting_media_; // streams opened whose media channel is still to come
};

// "SBC", "AAC", "aptX", "aptX HD", "vendor 0x... codec 0x...".
std::string codec_name(const std::vector<uint8_t> &capability);
std::string hex_bytes(const std::vector<uint8_t> &bytes);
std::string handle_name(uint16_t handle); // "handle 0x041"

} // namespace aptx_host
