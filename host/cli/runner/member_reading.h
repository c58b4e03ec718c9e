// An archive member's capture, read once as the archive is read, whether the archive is a file
// or comes through a pipe: nothing of it is held.
#pragma once

#include <stdint.h>

#include "input/capture_archive.h"
#include "input/capture_origin.h"
#include "runner/capture_reading.h"

namespace aptx_host {

// Where `bytes` were damaged, said as a warning and noted in `origin`; `held` of them came out.
void note_damage(CaptureOrigin &origin, const MemberBytes &bytes, uint64_t held);

class MemberReading : public CaptureReading {
  public:
    // `origin` takes the damage once the records are read.
    MemberReading(MemberBytes &bytes, CaptureOrigin &origin) : bytes_(bytes), origin_(origin) {}
    CaptureBytes &bytes() override { return bytes_; }
    uint64_t size() const override { return bytes_.declared(); }
    // Reads the rest of the member, unheld, to learn where it ends, and says its damage.
    void done() override;

  private:
    MemberBytes &bytes_;
    CaptureOrigin &origin_;
    bool done_ = false;
};

} // namespace aptx_host
