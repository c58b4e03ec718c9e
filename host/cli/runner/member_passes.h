// An archive member's capture read once for each pass without being held, where the archive is
// a file that can be opened again: the first pass reads it as the archive is read, each other
// from the archive opened again and read on to the same member, no further than the first pass
// read it.
#pragma once

#include <stdint.h>

#include <memory>

#include "input/capture_archive.h"
#include "input/capture_origin.h"
#include "input/input_source.h"
#include "runner/capture_passes.h"

namespace aptx_host {

// Where `bytes` were damaged, said as a warning and noted in `origin`; `held` of them came out.
void note_damage(CaptureOrigin &origin, const MemberBytes &bytes, uint64_t held);

class MemberPasses : public CapturePasses {
  public:
    // `member`: how many members (readable or not) next() handed out before this one.
    // `origin` takes the damage once the first pass is over.
    MemberPasses(const InputSource &input, MemberBytes &live, uint64_t member,
                 CaptureOrigin &origin)
        : input_(input), live_(live), member_(member), origin_(origin) {}
    CaptureBytes &from_start() override;
    uint64_t size() const override { return live_.declared(); }
    bool failed() const override { return failed_; }
    Failure failure() const override;
    // Reads the rest of the member, unheld, to learn where it ends, and says its damage.
    void first_pass_done() override;
    // Opens the archive again for the next pass: this is where memory may run out, since its
    // decompressors then work beside those of the archive being read.
    bool can_start_again() override;

  private:
    // `bytes`, no further than `limit`.
    class Limited : public CaptureBytes {
      public:
        size_t read(uint8_t *out, size_t n) override;
        CaptureBytes *bytes = nullptr;
        uint64_t limit = 0, read_so_far = 0;
    };
    bool reopen();

    const InputSource &input_;
    MemberBytes &live_;
    uint64_t member_;
    CaptureOrigin &origin_;
    bool started_ = false, done_ = false, failed_ = false;
    bool reopened_ = false;              // for the next pass, not read yet
    Failure why_;                        // the archive could not be opened again
    std::unique_ptr<InputSource> again_; // before the archive read through it
    std::unique_ptr<CaptureArchive> archive_;
    Limited limited_;
};

} // namespace aptx_host
