/*
 * Settles where events fall while the packets pass once. packet() notes each rise in capture time
 * and settles the events waiting for it, ask() answers from past rises or queues the event, and
 * end() gives the rest the last packet's position. rises_ stays in increasing time, which
 * found()'s binary search needs.
 */
#include "runner/stream_places.h"

#include <algorithm>

namespace aptx_host {

void StreamPlaces::packet(uint64_t us, uint64_t position) {
    last_ = position;
    if (any_ && us <= rises_.back().us) return;
    any_ = true;
    rises_.push_back({us, position});
    keep(kept_);
    // Capture times mostly rise: the first packet not before an event is the first that rose
    // to it.
    const auto done = waiting_.upper_bound(us);
    for (auto it = waiting_.begin(); it != done; ++it)
        slots_[it->second] = position;
    waiting_.erase(waiting_.begin(), done);
}

size_t StreamPlaces::ask(uint64_t us) {
    const size_t slot = slots_.size();
    slots_.push_back(0);
    if (ended_) {
        slots_[slot] = at(us);
    } else if (any_ && us <= rises_.back().us) {
        slots_[slot] = found(us);
    } else {
        waiting_.emplace(us, slot);
    }
    return slot;
}

void StreamPlaces::end(size_t kept) {
    for (const auto &w : waiting_)
        slots_[w.second] = last_;
    waiting_.clear();
    ended_ = true;
    keep(kept);
    rises_.shrink_to_fit();
}

uint64_t StreamPlaces::at(uint64_t us) const {
    return any_ && us <= rises_.back().us ? found(us) : last_;
}

uint64_t StreamPlaces::found(uint64_t us) const {
    // Callers make sure first that us is not past the latest rise, so there is one to find. With
    // rises at 100 and 250, an event at 180 falls at the one at 250.
    const auto it = std::lower_bound(rises_.begin(), rises_.end(), us,
                                     [](const Rise &r, uint64_t t) { return r.us < t; });
    return it->position;
}

void StreamPlaces::keep(size_t most) {
    while (most > 0 && rises_.size() > most)
        rises_.pop_front();
}

} // namespace aptx_host
