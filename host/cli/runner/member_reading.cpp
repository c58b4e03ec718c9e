#include "runner/member_reading.h"

#include "messages.h"

namespace aptx_host {

void note_damage(CaptureOrigin &origin, const MemberBytes &bytes, uint64_t held) {
    if (bytes.damage().empty()) return;
    origin.damage =
        bytes.damage() + (bytes.damage_checked()
                              ? "; using them as they are"
                              : "; using the " + count_of(held, "byte", "bytes") + " before it");
    complain("warning: " + origin.name + ": " + origin.damage);
}

void MemberReading::done() {
    if (done_) return;
    done_ = true;
    uint8_t block[1 << 16];
    while (bytes_.read(block, sizeof block) > 0) {
    }
    // Where memory ran out, the member is read no further: the archive's next() says so.
    note_damage(origin_, bytes_, bytes_.count());
}

} // namespace aptx_host
