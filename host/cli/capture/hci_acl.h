// HCI and ACL: the devices' addresses from HCI events and the controller's index records, and
// ACL fragments reassembled into whole L2CAP frames for the layer above.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "capture/btsnoop.h"
#include "capture/capture_frame.h"
#include "capture/capture_notes.h"

namespace aptx_host {

// Each controller's own address and the remote device of each of its links, as the capture
// shows them ("" until it does).
struct LinkAddresses {
    std::map<uint32_t, std::string> local; // by controller
    std::map<LinkKey, std::string> remote; // by link, while it is connected
    std::string local_of(uint32_t controller) const;
    std::string remote_of(LinkKey link) const;
    bool connected(LinkKey link) const { return remote.count(link) != 0; }
};

// Whole L2CAP frames, basic header included, with their link's handle.
class L2capFrames {
  public:
    virtual ~L2capFrames() = default;
    virtual void frame(const CaptureFrame &frame) = 0;
    // The link `handle` of `controller` is gone (every link of it for kEveryHandle): what
    // follows on that handle belongs to a new link.
    virtual void links_ended(uint32_t controller, int handle) { (void)controller, (void)handle; }
};

class HciAcl {
  public:
    HciAcl(CaptureNotes &notes, LinkAddresses &addresses, L2capFrames &up)
        : notes_(notes), addresses_(addresses), up_(up) {}

    void feed(const HciRecord &record);
    uint64_t acl_records() const { return acl_records_; }

  private:
    struct Reassembly {
        std::vector<uint8_t> bytes;
        size_t expected = 0;
        bool active = false;
        bool started = false;   // a first fragment was seen on this link and direction
        bool cut_short = false; // the last frame was cut when captured: its rest is not here
    };
    void event(const CaptureFrame &f);
    void monitor(const HciRecord &r);
    void links_ended(uint32_t controller, int handle);
    void acl(const CaptureFrame &f);
    void continuation(Reassembly &ra, const CaptureFrame &fragment);
    // Hands the frame up once it is whole, or once it is cut short.
    void complete(Reassembly &ra, const CaptureFrame &fragment);

    CaptureNotes &notes_;
    LinkAddresses &addresses_;
    L2capFrames &up_;
    uint64_t acl_records_ = 0;
    std::map<std::pair<LinkKey, bool>, Reassembly> acl_; // link, direction
};

// "00:11:22:33:44:55" from a BD_ADDR, which is sent least significant byte first.
std::string bd_address(const uint8_t *p);

} // namespace aptx_host
