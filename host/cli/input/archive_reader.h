// The parts of the libarchive build's archive reader (capture_archive.cpp) that read one
// member: its state per layer, a member's bytes as a stream for a reader inside, and how a
// member is taken. For that reader's files only.
#pragma once

#include <archive.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/capture_archive.h"
#include "input/gzip_inflate.h"

namespace aptx_host {

struct CaptureArchive::Reader {
    std::unique_ptr<ByteSource> source;
    std::unique_ptr<GzipInflate> gzip;
    archive *a = nullptr;
    Packing packing = Packing::none;
    // A compressed file's name, for its one member's; for a reader inside, its member's path.
    std::string file_name;
    int depth = 0;           // 0 for the input itself
    bool whole_file = false; // a reader inside: its member is the one member of a compressed file
    bool stopped = false;
    bool raw = false;          // the format found is one plain member, not an archive
    bool known = false;        // it showed an archive's header, or a capture's or packing's bytes
    bool input_ended = false;  // every packed byte has been handed to libarchive
    std::string own_error;     // gzip's or the source's failure, in this tool's words already
    uint64_t packed = 0;       // bytes read from the source: the input's, for the outermost
    std::vector<uint8_t> head; // the first bytes of the member whose header was read last
    std::unique_ptr<Reader> inner; // the member being read as an archive or compressed file
    uint8_t buffer[1 << 16];

    ~Reader() {
        inner.reset(); // it reads through this one's archive
        if (a != nullptr) archive_read_free(a);
    }
};

// Why `r` can be read no further, in this tool's words; called at once after the failing call,
// whose errno it reads too.
Failure describe(const CaptureArchive::Reader &r);

// A packed member damaged before anything of what it holds could be seen: it may be a damaged
// log beside the captures as well as a capture, so it is named with the damage as a notice, and
// nothing is counted lost.
Failure unknown_content(const Failure &damage);

// A member's bytes as a stream: those read already to know it by, then the rest from its
// archive, block by block. Its failure comes after every byte before it.
class MemberSource : public ByteSource {
  public:
    MemberSource(const CaptureArchive::Reader &outer, std::vector<uint8_t> head)
        : outer_(outer), head_(std::move(head)) {}
    size_t read(uint8_t *out, size_t n) override;
    bool failed() const override { return failed_; }
    std::string error_text() const override { return describe(outer_).message; }

  private:
    const CaptureArchive::Reader &outer_;
    std::vector<uint8_t> head_;
    size_t at_ = 0;
    bool failed_ = false, ended_ = false;
};

// A capture member's bytes, as CaptureArchive::capture_bytes() hands them out: its head, then
// its archive's blocks as they come.
class ArchiveCapture : public MemberBytes {
  public:
    // `declared`: the member's size where its header gives one, else -1. `outermost` reads the
    // input, whose bytes read so far a compression bomb is measured against.
    ArchiveCapture(CaptureArchive::Reader &reader, int64_t declared,
                   const CaptureArchive::Reader &outermost);
    size_t read(uint8_t *out, size_t n) override;
    bool failed() const override { return !failure_.message.empty(); }
    Failure failure() const override { return failure_; }
    const std::string &damage() const override { return damage_; }
    bool damage_checked() const override { return damage_checked_; }
    uint64_t count() const override { return count_; }
    uint64_t declared() const override { return declared_ > 0 ? uint64_t(declared_) : 0; }
    bool bombed() const override { return bombed_; }

  private:
    void refill();
    void end_here(int status, const Failure &why);
    bool bomb();

    CaptureArchive::Reader &r_;
    const CaptureArchive::Reader &outermost_;
    int64_t declared_;
    uint64_t count_ = 0;
    std::vector<uint8_t> head_;
    const uint8_t *pending_ = nullptr; // of the block read last, not handed out yet
    size_t pending_size_ = 0, at_ = 0;
    uint64_t zeros_ = 0; // a sparse member's hole before the pending block
    // Where the member ends after the pending block: its status and why, read at once.
    bool ending_ = false, ended_ = false, bombed_ = false, damage_checked_ = false;
    int end_status_ = 0;
    Failure end_why_, failure_;
    std::string damage_;
};

// What a member turned out to be: a capture (handed out, whole or up to its damage), one that
// could not be read (handed out with its problem), packed (an archive or compressed file, its
// first bytes in the member), something else (passed over), or the end of the archive.
enum class Taken { capture, problem, packed, other, failed };

// Reads the member whose header `r` has just read into `m`: its first bytes, into r.head, and
// for a capture no more, whatever its size: the capture is read on as it is decoded. Failed
// with `failure` set where nothing more can be read (out of memory).
Taken take(CaptureArchive::Reader &r, ArchiveMember &m, Failure &failure);

} // namespace aptx_host
