// The captures in a compressed file or an archive, one at a time: a compressed capture
// (x.pcapng.gz) holds one, named after the file without its suffix; a zip or tar archive (such
// as an Android bug report, with the phone's btsnoop log somewhere among many other files)
// holds every member whose first bytes are a btsnoop, pcap or pcapng capture's, wherever it
// sits, every member that is such a capture compressed, and the captures of a member that is an
// archive itself (bt_logs.tar.gz in a bug report's zip, a zip in a zip), down to kMaxDepth.
// Other members are passed over unread. Damage is local: a capture is handed out up to where its
// bytes end, a member that cannot be read is handed out with its problem, and the reading goes
// on with the next member wherever the archive allows. The packed bytes are read as a stream, so
// only the member handed out is ever held in memory, and nothing is written to disk.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "input/input_kind.h"
#include "input/input_source.h"
#include "input/packing.h"

namespace aptx_host {

struct ArchiveMember {
    // Inside the archive, as valid UTF-8 decoded from the archive's own encoding (see
    // archive_names.h); a member of a member as "bt_logs.tar.gz/FS/btsnoop_hci.log".
    std::string path;
    Container kind{}; // btsnoop, pcap or pcapng
    std::vector<uint8_t> bytes;
    bool whole_file = false; // the one member of a compressed file, not one of an archive's
    // Why `bytes` end before the member does, or fail its check ("the xz-compressed data is cut
    // short"): the capture is to be used up to there, with a warning. Empty where it is whole.
    std::string damage;
    bool damage_checked = false; // all its bytes came out, but they fail the member's check
    // Set where the member is not read at all (larger than the cap, damaged before a capture
    // could be known in it, or an archive nested deeper than is read): its exit code and why,
    // with `bytes` empty. kExitOk with a message is a notice: nothing was lost to damage.
    Failure problem;
    bool readable() const { return problem.message.empty(); }
};

class CaptureArchive {
  public:
    // A capture past this is refused with an error rather than held in memory.
    static constexpr uint64_t kMaxMemberBytes = uint64_t(1) << 30;
    // Archives and compressed files read one inside the other: the input, an archive member of
    // it (a compressed tar, a zip), and a compressed capture in that.
    static constexpr int kMaxDepth = 3;

    explicit CaptureArchive(uint64_t max_member_bytes = kMaxMemberBytes);
    CaptureArchive(const CaptureArchive &) = delete;
    CaptureArchive &operator=(const CaptureArchive &) = delete;
    ~CaptureArchive();

    // `input` as it was opened, nothing read past its head yet. False with `failure` filled
    // (an input error) when it is neither compressed nor an archive, or when this build reads
    // none ("gzip-compressed: ...; decompress it first").
    bool open(InputSource &input, Failure &failure);
    // Bytes in memory; `file_name` names the member of a compressed file.
    bool open(const uint8_t *data, size_t size, const std::string &file_name, Failure &failure);

    // The next capture inside, or a member that could not be read (see ArchiveMember). False at
    // the end with `failure` left at kExitOk, or where the archive itself can be read no further
    // with `failure` naming why (kExitRefused where memory ran out); nothing comes after that.
    bool next(ArchiveMember &member, Failure &failure);

    Packing packing() const { return packing_; }
    // An archive was found: a zip or tar, also where it is compressed (a .tar.gz).
    bool holds_archive() const { return archived_ || packing_is_archive(packing_); }
    uint64_t max_member_bytes() const { return max_member_bytes_; }
    uint64_t files() const { return files_; }         // files seen inside so far, captures or not
    uint64_t encrypted() const { return encrypted_; } // of them, passed over as encrypted

    struct Reader; // the reading library's state, defined where it is used

  private:
    bool start(Failure &failure);
    bool step(Reader &reader, ArchiveMember &member, Failure &failure);
    bool open_inner(Reader &reader, ArchiveMember &member, Packing inner, bool whole_file,
                    Failure &failure);

    uint64_t max_member_bytes_;
    Packing packing_ = Packing::none;
    uint64_t files_ = 0, encrypted_ = 0;
    bool archived_ = false;
    std::unique_ptr<Reader> reader_; // libarchive's state; none in a build without it
};

} // namespace aptx_host
