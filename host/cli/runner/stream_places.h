// Where the events that a stream's timing does not find itself fall in the stream's time (a
// resync, a damaged record, a cut or set-aside packet, a reconfiguration): at its first packet,
// in packet order, captured not before the event, or at its last packet where none is. The
// packets pass once and are not kept: an event asked about before its packet has passed waits
// for it; one asked about later is found among the packets that raised the capture time, the
// latest of them only, so that a stream's places stay bounded however long it runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <vector>

namespace aptx_host {

class StreamPlaces {
  public:
    // `kept`: how many of the latest packets that raised the capture time are kept; 0 keeps all.
    explicit StreamPlaces(size_t kept = 0) : kept_(kept) {}

    // The stream's next decided packet: its capture time and the audio before it.
    void packet(uint64_t us, uint64_t position);
    // An event at capture time `us`: its slot, whose position holds once the packet it falls
    // at has passed, or the stream has ended.
    size_t ask(uint64_t us);
    // No packets follow: the events still waiting fall at the last one. Only the `kept` latest
    // packets that raised the time stay, for the events asked about from then on.
    void end(size_t kept);

    // The audio before the packet slot `slot` fell at; 0 where the stream had no packets.
    uint64_t position(size_t slot) const { return slots_[slot]; }
    // After end(): the audio before the packet an event at `us` falls at.
    uint64_t at(uint64_t us) const;

  private:
    struct Rise {
        uint64_t us = 0, position = 0;
    };
    // The packet a past event falls at: the first that raised the time to `us` or beyond.
    uint64_t found(uint64_t us) const;
    void keep(size_t most);

    size_t kept_;
    std::deque<Rise> rises_; // the capture time's rises, the latest kept_ of them
    bool any_ = false, ended_ = false;
    uint64_t last_ = 0; // the audio before the last packet
    std::multimap<uint64_t, size_t> waiting_;
    std::vector<uint64_t> slots_;
};

} // namespace aptx_host
