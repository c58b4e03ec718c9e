// The captures in a compressed file or an archive, one at a time: a compressed capture
// (x.pcapng.gz) holds one, named after the file without its suffix; a zip or tar archive (such
// as an Android bug report, with the phone's btsnoop log somewhere among many other files)
// holds every member whose first bytes are a btsnoop, pcap or pcapng capture's, wherever it
// sits, every member that is such a capture compressed, and the captures of a member that is an
// archive itself (bt_logs.tar.gz in a bug report's zip, a zip in a zip), down to kMaxDepth.
// Other members are passed over unread. Damage is local: a capture is handed out up to where its
// bytes end, a member that cannot be read is handed out with its problem, and the reading goes
// on with the next member wherever the archive allows. The packed bytes and the captures are read
// as streams, so no more than a block of them is held in memory, and nothing is written to disk.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "input/byte_source.h"
#include "input/input_kind.h"
#include "input/input_source.h"
#include "input/packing.h"

namespace aptx_host {

struct ArchiveMember {
    // Inside the archive, as valid UTF-8 decoded from the archive's own encoding (see
    // archive_names.h); a member of a member as "bt_logs.tar.gz/FS/btsnoop_hci.log".
    std::string path;
    Container kind{};        // btsnoop, pcap or pcapng
    bool whole_file = false; // the one member of a compressed file, not one of an archive's
    // Set where the member is not read at all (damaged before a capture could be known in it,
    // or an archive nested deeper than is read): its exit code and why.
    // kExitOk with a message is a notice: nothing was lost to damage. Where it is empty, the
    // capture's bytes are CaptureArchive::capture_bytes().
    Failure problem;
    bool readable() const { return problem.message.empty(); }
};

// The bytes of the capture that CaptureArchive::next handed out last, from its first, read from
// the archive as they are asked for, so that no more than a block of them is held. They end where
// the member does, or where they are damaged.
class MemberBytes : public ByteSource {
  public:
    // Why the bytes ended before the member did, or fail its check ("the xz-compressed data is
    // cut short"): the capture is to be used up to there, with a warning. Empty where it is
    // whole, and until the bytes have been read to their end.
    virtual const std::string &damage() const = 0;
    // All of its bytes came out, but they fail the member's check.
    virtual bool damage_checked() const = 0;
    virtual uint64_t count() const = 0; // read so far
    // How many there are, where the archive says; 0 where it does not (a compressed file).
    virtual uint64_t declared() const { return 0; }
    // Why they could not be read on (failed()): memory ran out (kExitRefused: the archive is
    // then read no further).
    virtual Failure failure() const = 0;
    std::string error_text() const override { return failure().message; }
    // They ended as a compression bomb's (see CaptureArchive::kBombRatio), with that damage.
    virtual bool bombed() const { return false; }
};

// What capture_bytes() gives where no capture was handed out: nothing.
class NoMemberBytes : public MemberBytes {
  public:
    size_t read(uint8_t *, size_t) override { return 0; }
    bool failed() const override { return false; }
    const std::string &damage() const override { return none_; }
    bool damage_checked() const override { return false; }
    uint64_t count() const override { return 0; }
    Failure failure() const override { return {}; }

  private:
    std::string none_;
};

class CaptureArchive {
  public:
    // What no capture does, a compression bomb does: a capture that comes out more than
    // kBombRatio times as large as the packed bytes read for it, once it is past kBombFloor, ends
    // there, as damage, and the archive is read no further. A capture compresses by a few times
    // at most, since its audio is compressed already (aptX's does not compress again, even in
    // silence); runs made to fill a disk come out some 1000 times as large from gzip, and far
    // more from xz or bzip2. The floor keeps a small capture, all headers, clear of it.
    static constexpr uint64_t kBombRatio = 100, kBombFloor = uint64_t(64) << 20;
    // Archives and compressed files read one inside the other: the input, an archive member of
    // it (a compressed tar, a zip), and a compressed capture in that.
    static constexpr int kMaxDepth = 3;

    CaptureArchive();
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
    // The capture that next() handed out last, readable or not; good until the next call.
    MemberBytes &capture_bytes();

    Packing packing() const { return packing_; }
    // An archive was found: a zip or tar, also where it is compressed (a .tar.gz).
    bool holds_archive() const { return archived_ || packing_is_archive(packing_); }
    uint64_t files() const { return files_; }         // files seen inside so far, captures or not
    uint64_t encrypted() const { return encrypted_; } // of them, passed over as encrypted

    struct Reader; // the reading library's state, defined where it is used

  private:
    bool start(Failure &failure);
    bool step(Reader &reader, ArchiveMember &member, Failure &failure);
    bool open_inner(Reader &reader, ArchiveMember &member, Packing inner, bool whole_file,
                    Failure &failure);

    Packing packing_ = Packing::none;
    uint64_t files_ = 0, encrypted_ = 0;
    bool archived_ = false;
    std::unique_ptr<Reader> reader_; // libarchive's state; none in a build without it
    std::unique_ptr<MemberBytes> capture_;
    // Where the capture handed out last stopped the reading (memory ran out, or it was a
    // compression bomb): why, for next() to return.
    Failure stopped_by_;
};

} // namespace aptx_host
