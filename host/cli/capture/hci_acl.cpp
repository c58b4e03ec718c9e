#include "capture/hci_acl.h"

#include <stdio.h>

#include "capture/codec_names.h"
#include "capture/le_bytes.h"

namespace aptx_host {

std::string bd_address(const uint8_t *p) {
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", p[5], p[4], p[3], p[2], p[1],
             p[0]);
    return text;
}

namespace {

// Linux monitor opcodes: a controller added (with its address) and removed.
constexpr uint16_t kNewIndex = 0, kDeleteIndex = 1;

std::string found(const std::map<uint64_t, std::string> &m, uint64_t key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

} // namespace

std::string LinkAddresses::local_of(uint32_t controller) const {
    auto it = local.find(controller);
    return it == local.end() ? std::string() : it->second;
}

std::string LinkAddresses::remote_of(LinkKey link) const { return found(remote, link); }

void HciAcl::feed(const HciRecord &r) {
    switch (r.type) {
    case HciType::event:
        event(frame_of(r));
        break;
    case HciType::acl:
        ++acl_records_;
        acl(frame_of(r));
        break;
    case HciType::command:
    case HciType::sco:
        break;
    case HciType::other:
        monitor(r);
        break;
    }
}

// A controller that comes and goes (a reset, a dongle pulled) takes its links with it, and the
// handles it gives after are new links.
void HciAcl::monitor(const HciRecord &r) {
    if (!r.from_monitor) return;
    const uint32_t controller = frame_of(r).controller;
    if (r.monitor_opcode == kNewIndex && r.size >= 8) {
        links_ended(controller, kEveryHandle);
        addresses_.local[controller] = bd_address(r.data + 2);
    } else if (r.monitor_opcode == kDeleteIndex) {
        links_ended(controller, kEveryHandle);
    }
}

void HciAcl::links_ended(uint32_t controller, int handle) {
    const auto ends = [&](LinkKey link) { return link_among(link, controller, handle); };
    for (auto it = acl_.begin(); it != acl_.end();)
        it = ends(it->first.first) ? acl_.erase(it) : std::next(it);
    for (auto it = addresses_.remote.begin(); it != addresses_.remote.end();)
        it = ends(it->first) ? addresses_.remote.erase(it) : std::next(it);
    up_.links_ended(controller, handle);
}

void HciAcl::event(const CaptureFrame &f) {
    const uint8_t *p = f.data;
    const size_t n = f.size;
    if (n < 2 || size_t(p[1]) + 2 > n) {
        if (n > 0) notes_.note(f, {"short HCI event", "short HCI events"});
        return;
    }
    const uint8_t code = p[0];
    const uint8_t *q = p + 2;
    const size_t len = p[1];
    if (code == 0x03 && len >= 11 && q[0] == 0) { // connection complete
        const uint16_t handle = uint16_t(le16(q + 1) & 0x0fff);
        links_ended(f.controller, handle); // a handle given again: whatever was on it is gone
        addresses_.remote[link_key(f.controller, handle)] = bd_address(q + 3);
    } else if (code == 0x05 && len >= 4 && q[0] == 0) { // disconnection complete
        // A link that drops shows only here: its channels end with it, L2CAP says nothing.
        links_ended(f.controller, le16(q + 1) & 0x0fff);
    } else if (code == 0x0e && len >= 10 && le16(q + 1) == 0x1009 && q[3] == 0) { // read BD_ADDR
        addresses_.local[f.controller] = bd_address(q + 4);
    }
}

void HciAcl::acl(const CaptureFrame &f) {
    const uint8_t *p = f.data;
    const size_t n = f.size;
    if (n < 4) {
        notes_.note(
            f, {"ACL packet shorter than its header", "ACL packets shorter than their header"});
        return;
    }
    const uint16_t handle = uint16_t(le16(p) & 0x0fff);
    const bool continuing = (le16(p) >> 12 & 3) == 0x01;
    size_t length = le16(p + 2);
    // A record that holds less than its ACL length was cut when captured, whether or not the
    // record says so; the layers above judge what that means for their packets.
    const bool cut = f.cut || length > n - 4;
    if (length < n - 4) {
        notes_.note(f,
                    {"ACL packet whose length field disagrees with the record",
                     "ACL packets whose length field disagrees with the record"},
                    handle_name(handle));
    }
    length = length < n - 4 ? length : n - 4;
    CaptureFrame fragment = f.with(p + 4, length);
    fragment.handle = handle;
    fragment.cut = cut;
    fragment.cut_unmarked = cut && !f.cut;
    Reassembly &ra = acl_[{link_key(f.controller, handle), f.received}];
    if (continuing) {
        continuation(ra, fragment);
    } else {
        if (ra.active)
            notes_.note(
                f, {"L2CAP frame cut off by a new start", "L2CAP frames cut off by a new start"});
        ra.bytes.assign(fragment.data, fragment.data + length);
        ra.active = ra.started = true;
        ra.cut_short = false;
        ra.expected = 0;
    }
    if (ra.active) complete(ra, fragment);
}

void HciAcl::continuation(Reassembly &ra, const CaptureFrame &f) {
    if (ra.active) {
        ra.bytes.insert(ra.bytes.end(), f.data, f.data + f.size);
    } else if (ra.started && !ra.cut_short) {
        notes_.note(f, {"ACL continuation fragment with no start",
                        "ACL continuation fragments with no start"});
    }
    // Before the first start on this link the capture began inside a frame, and after a frame
    // that was cut short its rest is not in the file either: neither is damage.
}

void HciAcl::complete(Reassembly &ra, const CaptureFrame &f) {
    if (ra.expected == 0 && ra.bytes.size() >= 4) ra.expected = 4 + le16(ra.bytes.data());
    if (f.cut) {
        // What there is of the frame goes up marked, once, so that its channel counts it; the
        // fragments that follow belong to it.
        ra.active = false;
        ra.cut_short = true;
        if (ra.bytes.size() < 4) return;
        CaptureFrame part = f.with(ra.bytes.data(), ra.bytes.size());
        part.cut = ra.expected == 0 || ra.bytes.size() < ra.expected;
        if (part.cut || ra.bytes.size() == ra.expected) up_.frame(part);
        return;
    }
    if (ra.expected == 0) return;
    if (ra.bytes.size() > ra.expected) {
        notes_.note(f, {"L2CAP frame longer than its length field",
                        "L2CAP frames longer than their length field"});
        ra.active = false;
        return;
    }
    if (ra.bytes.size() == ra.expected) {
        ra.active = false;
        up_.frame(f.with(ra.bytes.data(), ra.bytes.size()));
    }
}

} // namespace aptx_host
