// A capture's bytes, read from their start once for each pass over its records: the streams'
// timing, then the decode (a group of streams at a time). A regular file is read again from the
// disk, a block at a time, so nothing of it is held; what cannot be read twice (a pipe, an
// archive's member) is held in memory while the passes are more than one.
#pragma once

#include <stdint.h>

#include <optional>
#include <vector>

#include "capture/capture_bytes.h"
#include "failure.h"
#include "input/byte_source.h"

namespace aptx_host {

class InputSource;

class CapturePasses {
  public:
    virtual ~CapturePasses() = default;
    // The bytes from the first again, for the next pass; the pass before is done with them.
    // None at all where they cannot be read again (see failed()).
    virtual CaptureBytes &from_start() = 0;
    // How many bytes a pass reads, for the progress bar; 0 where that is not known.
    virtual uint64_t size() const = 0;
    // Whether a pass stopped short on a read error, or could not start again; why.
    virtual bool failed() const { return false; }
    virtual Failure failure() const { return {}; }
    // Called once the first pass is over (or its capture failed to open), before anything of
    // the capture is reported: what only reading it to its end tells is said here.
    virtual void first_pass_done() {}
    // Whether the passes after the first can read the bytes: false with failure() saying why,
    // before the decode has said anything of them.
    virtual bool can_start_again() { return true; }
};

// Bytes held in memory, in blocks of a MiB: a vector grown to a capture's size as it is read
// would hold up to twice that while it grows.
class HeldPasses : public CapturePasses {
  public:
    static constexpr size_t kBlock = size_t(1) << 20;

    // Everything `source` gives: false where it failed.
    bool hold(ByteSource &source);
    CaptureBytes &from_start() override {
        reading_ = Reading(*this);
        return reading_;
    }
    uint64_t size() const override { return size_; }

  private:
    class Reading : public CaptureBytes {
      public:
        explicit Reading(const HeldPasses &held) : held_(&held) {}
        size_t read(uint8_t *out, size_t n) override;

      private:
        const HeldPasses *held_;
        size_t block_ = 0, at_ = 0;
    };

    std::vector<std::vector<uint8_t>> blocks_;
    uint64_t size_ = 0;
    Reading reading_{*this};
};

// The input as it was opened, where it is a regular file: every pass after the first reads it
// again from the disk, and no further than the first did, so that a log still being written
// gives every pass the same records.
class FilePasses : public CapturePasses {
  public:
    explicit FilePasses(InputSource &input) : input_(input), reading_(input) {}
    CaptureBytes &from_start() override;
    uint64_t size() const override;
    bool failed() const override;
    Failure failure() const override;

  private:
    // The input's bytes, up to `limit` once a pass has read them all.
    class Reading : public CaptureBytes {
      public:
        explicit Reading(InputSource &input) : input_(input) {}
        size_t read(uint8_t *out, size_t n) override;
        uint64_t read_so_far = 0;
        std::optional<uint64_t> limit;

      private:
        InputSource &input_;
    };

    InputSource &input_;
    Reading reading_;
    bool started_ = false, rewind_failed_ = false;
};

} // namespace aptx_host
