// Streams found by their content, without the signalling that opened their channel: each is
// joined to the one configured stream of its link that still waits for its channel, or becomes a
// stream of its own.
#include "capture/avdtp_signalling.h"

namespace aptx_host {

int AvdtpSignalling::stream_by_content(const CaptureFrame &first, const ContentVerdict &v) {
    int waiting = -1, count = 0;
    for (size_t i = 0; i < streams_.size(); ++i) {
        const CaptureStream &s = streams_[i];
        if (s.ended || s.link() != first.link() || s.channel != -1 || !s.aptx || s.hd != v.hd)
            continue;
        ++count;
        waiting = int(i);
    }
    if (count != 1) {
        CaptureStream s;
        s.number = int(streams_.size()) + 1;
        s.handle = first.handle;
        s.controller = first.controller;
        s.local_address = addresses_.local_of(first.controller);
        s.remote_address = addresses_.remote_of(first.link());
        s.aptx = s.found_by_content = true;
        s.hd = v.hd;
        streams_.push_back(s);
        waiting = int(streams_.size()) - 1;
    }
    CaptureStream &s = streams_[size_t(waiting)];
    s.channel = kChannelByContent;
    for (size_t i = 0; i < awaiting_media_.size(); ++i) {
        if (awaiting_media_[i] == waiting) awaiting_media_.erase(awaiting_media_.begin() + long(i));
    }
    // Which headers it carries is known already from what made it media.
    s.rtp_decided = true;
    s.has_rtp = v.rtp;
    s.scms_t = v.scms_t;
    return waiting;
}

int AvdtpSignalling::find_or_bind(LinkKey link, bool command_received, uint8_t acp_seid) {
    const int known = find_stream(link, command_received, acp_seid);
    if (known >= 0) return known;
    int unnamed = -1, count = 0;
    for (size_t i = 0; i < streams_.size(); ++i) {
        const CaptureStream &s = streams_[i];
        if (s.ended || s.link() != link || !s.found_by_content || s.acp_seid != 0) continue;
        ++count;
        unnamed = int(i);
    }
    if (count != 1) return -1;
    CaptureStream &s = streams_[size_t(unnamed)];
    s.configured_by_received = command_received;
    s.acp_seid = acp_seid;
    return unnamed;
}

bool AvdtpSignalling::awaits_media(LinkKey link) const {
    for (const int s : awaiting_media_) {
        if (streams_[size_t(s)].link() == link) return true;
    }
    return false;
}

void AvdtpSignalling::content_packet(int stream, const CaptureFrame &packet) {
    for (auto it = reconfigured_to_.find(stream); it != reconfigured_to_.end();
         it = reconfigured_to_.find(stream))
        stream = it->second;
    media_.packet(streams_[size_t(stream)], packet);
}

} // namespace aptx_host
