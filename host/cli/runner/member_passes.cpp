#include "runner/member_passes.h"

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

size_t MemberPasses::Limited::read(uint8_t *out, size_t n) {
    if (n > limit - read_so_far) n = size_t(limit - read_so_far);
    const size_t got = n == 0 || bytes == nullptr ? 0 : bytes->read(out, n);
    read_so_far += got;
    return got;
}

void MemberPasses::first_pass_done() {
    if (done_) return;
    done_ = true;
    uint8_t block[1 << 16];
    while (live_.read(block, sizeof block) > 0) {
    }
    // Past the cap, or where memory ran out, the member is read no further: as damage here.
    note_damage(origin_, live_, live_.count());
    limited_.limit = live_.count();
}

// The archive opened again, and read on to the same member.
bool MemberPasses::reopen() {
    archive_.reset();
    again_ = std::make_unique<InputSource>();
    if (!again_->open(input_.path(), why_)) return false;
    archive_ = std::make_unique<CaptureArchive>(CaptureArchive::kNoCap);
    if (!archive_->open(*again_, why_)) return false;
    ArchiveMember member;
    for (uint64_t i = 0; i <= member_; ++i)
        if (!archive_->next(member, why_)) return false;
    reopened_ = member.readable();
    return reopened_;
}

bool MemberPasses::can_start_again() {
    first_pass_done();
    if (!reopened_) failed_ = failed_ || !reopen();
    return !failed_;
}

CaptureBytes &MemberPasses::from_start() {
    if (!started_) {
        started_ = true;
        return live_;
    }
    if (!can_start_again()) {
        limited_.bytes = nullptr;
        return limited_;
    }
    reopened_ = false; // this pass reads it
    limited_.bytes = &archive_->capture_bytes();
    limited_.read_so_far = 0;
    return limited_;
}

Failure MemberPasses::failure() const {
    // Memory that ran out is said as everywhere else, in one line.
    if (why_.exit_code == kExitRefused) return why_;
    return {kExitInput, origin_.name + ": cannot be read again from the archive's start"};
}

} // namespace aptx_host
