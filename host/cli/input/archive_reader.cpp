#include "input/archive_reader.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "input/archive_damage.h"

namespace aptx_host {
namespace {

using Reader = CaptureArchive::Reader;

// Enough of a member's start to know a capture by (btsnoop's magic is the longest, 8 bytes),
// and an archive: tar's magic ends at byte 262.
constexpr size_t kSniffBytes = 512;

bool is_capture(Container kind) {
    return kind == Container::btsnoop || kind == Container::pcap || kind == Container::pcapng;
}

// Appends the current member's blocks to `out` (which holds the member from its start) until it
// holds at least `want` bytes: libarchive's status where it fails (negative; a warning here is a
// failed check, such as a zip member's CRC), else 0. Block by block, so that what came before
// the damage is all kept: archive_read_data drops a part-filled buffer where it fails.
// `out` holds the member from its start where `whole` is set, and only then are holes filled.
la_ssize_t read_into(archive *a, std::vector<uint8_t> &out, uint64_t want, bool whole = true) {
    while (out.size() < want) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        errno = 0; // see describe()
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return r;
        // A sparse member's holes are zeros.
        if (whole && offset >= 0 && uint64_t(offset) > out.size() && uint64_t(offset) < want)
            out.resize(size_t(offset), 0);
        const auto *bytes = static_cast<const uint8_t *>(block);
        if (size > 0) out.insert(out.end(), bytes, bytes + size);
        if (r < ARCHIVE_OK) return r;
    }
    return 0;
}

// To the member's end, keeping nothing (libarchive's own skip of its raw format reads nothing).
bool read_through(archive *a) {
    uint8_t scratch[1 << 14];
    la_ssize_t n;
    while ((n = archive_read_data(a, scratch, sizeof scratch)) > 0) {
    }
    return n == 0;
}

// `m` as a member that could not be read; the archive goes on past it where it can.
Taken problem(Reader &r, ArchiveMember &m, const Failure &why, la_ssize_t status) {
    r.head.clear();
    m.problem = why;
    if (status == ARCHIVE_FATAL || r.raw) r.stopped = true;
    return Taken::problem;
}

// The member's first bytes could not be read. In a reader inside that has shown nothing yet,
// that only says that the member is none of ours (a damaged log beside the captures).
Taken unreadable(Reader &r, ArchiveMember &m, la_ssize_t status, Failure &failure) {
    const Failure why = describe(r);
    if (why.exit_code == kExitRefused) {
        failure = why;
        return Taken::failed;
    }
    return problem(r, m, r.depth > 0 && !r.known ? unknown_content(why) : why, status);
}

} // namespace

Failure unknown_content(const Failure &damage) {
    return {kExitOk, damage.message + ", so what it holds is not known"};
}

Failure describe(const Reader &r) {
    if (!r.own_error.empty())
        return {r.own_error == "out of memory" ? kExitRefused : kExitInput, r.own_error};
    const char *text = r.a != nullptr ? archive_error_string(r.a) : nullptr;
    // bzip2 gives no reason of its own for memory that ran out ("bzip decompression failed"
    // either way): the C library's errno from the failing call still does.
    const int error = errno == ENOMEM ? ENOMEM : r.a != nullptr ? archive_errno(r.a) : 0;
    return damage_failure(text != nullptr ? text : "", {r.packing, r.input_ended, error});
}

size_t MemberSource::read(uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (at_ == head_.size() && !failed_ && !ended_) {
            head_.clear();
            at_ = 0;
            const la_ssize_t r = read_into(outer_.a, head_, 1, false);
            failed_ = r < 0;
            ended_ = head_.empty();
        }
        const size_t take = std::min(n - done, head_.size() - at_);
        if (take == 0) break;
        memcpy(out + done, head_.data() + at_, take);
        at_ += take;
        done += take;
    }
    return done;
}

Taken take(Reader &r, ArchiveMember &m, Failure &failure) {
    r.head.clear();
    const la_ssize_t status = read_into(r.a, r.head, kSniffBytes);
    if (status < 0) return unreadable(r, m, status, failure);
    if (sniff_packing(r.head.data(), r.head.size()) != Packing::none) return Taken::packed;
    m.kind = sniff_container(r.head.data(), r.head.size());
    if (!is_capture(m.kind)) {
        // A compressed file's one member is read to its end all the same, to its check: its
        // first bytes may be damage (bzip2 checks a block only once it is out).
        if (!m.whole_file || r.depth > 0 || read_through(r.a)) return Taken::other;
        return unreadable(r, m, ARCHIVE_FATAL, failure);
    }
    r.known = true;
    return Taken::capture;
}

ArchiveCapture::ArchiveCapture(Reader &reader, int64_t declared, const Reader &outermost)
    : r_(reader), outermost_(outermost), declared_(declared), head_(std::move(reader.head)) {
    pending_ = head_.data();
    pending_size_ = head_.size();
}

// Where the bytes end: at the member's end, at damage (the capture used up to there), or where
// memory ran out.
void ArchiveCapture::end_here(int status, const Failure &why) {
    ended_ = true;
    if (status == ARCHIVE_EOF) return;
    if (why.exit_code == kExitRefused) {
        failure_ = why;
    } else {
        damage_ = why.message;
        damage_checked_ = declared_ > 0 && count_ == uint64_t(declared_);
    }
    if (status == ARCHIVE_FATAL || r_.raw || why.exit_code == kExitRefused) r_.stopped = true;
}

// The member's next block; a block that comes with a failed check is handed out before it.
void ArchiveCapture::refill() {
    if (ending_) return end_here(end_status_, end_why_);
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    errno = 0; // see describe()
    const int status = archive_read_data_block(r_.a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return end_here(status, {});
    if (status < ARCHIVE_WARN) return end_here(status, describe(r_));
    // A sparse member's holes are zeros.
    const uint64_t at = count_ + zeros_;
    if (offset >= 0 && uint64_t(offset) > at) zeros_ += uint64_t(offset) - at;
    pending_ = static_cast<const uint8_t *>(block);
    pending_size_ = size;
    at_ = 0;
    // A warning here is a failed check, such as a zip member's CRC.
    if (status < ARCHIVE_OK) {
        ending_ = true;
        end_status_ = status;
        end_why_ = describe(r_);
    }
}

// Past the floor, bytes that come out kBombRatio times faster than the input is read.
bool ArchiveCapture::bomb() {
    if (count_ < CaptureArchive::kBombFloor ||
        count_ / CaptureArchive::kBombRatio <= outermost_.packed)
        return false;
    bombed_ = ended_ = true;
    damage_ = "the capture comes out more than " + std::to_string(CaptureArchive::kBombRatio) +
              " times as large as the packed bytes read for it, as no capture does (a "
              "compression bomb): not read past " +
              std::to_string(count_ >> 20) + " MiB";
    return true;
}

size_t ArchiveCapture::read(uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n && !ended_) {
        if (zeros_ == 0 && at_ == pending_size_) {
            refill();
            continue;
        }
        const uint64_t room = n - done;
        const size_t take = size_t(zeros_ > 0 ? std::min<uint64_t>(zeros_, room)
                                              : std::min<uint64_t>(pending_size_ - at_, room));
        if (zeros_ > 0) {
            memset(out + done, 0, take);
            zeros_ -= take;
        } else {
            memcpy(out + done, pending_ + at_, take);
            at_ += take;
        }
        done += take;
        count_ += take;
        if (bomb()) break;
    }
    return done;
}

} // namespace aptx_host
