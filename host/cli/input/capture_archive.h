// The captures in a compressed file or an archive, one at a time: a compressed capture
// (x.pcapng.gz) holds one, named after the file without its suffix; a zip or tar archive (such
// as an Android bug report, with the phone's btsnoop log somewhere among many other files)
// holds every member whose first bytes are a btsnoop, pcap or pcapng capture's, wherever it
// sits, and every member that is such a capture compressed. Other members are passed over
// unread. The packed bytes are read as a stream, so only
// the member handed out is ever held in memory, and nothing is written to disk.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "input_kind.h"
#include "input_source.h"
#include "packing.h"

namespace aptx_host {

struct ArchiveMember {
    std::string path; // inside the archive, as it stores it (bytes, not always UTF-8)
    Container kind{}; // btsnoop, pcap or pcapng
    std::vector<uint8_t> bytes;
    bool whole_file = false; // the one member of a compressed file, not one of an archive's
};

class CaptureArchive {
  public:
    // A capture past this is refused with an error rather than held in memory.
    static constexpr uint64_t kMaxMemberBytes = uint64_t(1) << 30;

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

    // The next capture inside. False at the end with `failure` left at kExitOk, or on damage
    // with `failure` naming it; nothing is handed out after that.
    bool next(ArchiveMember &member, Failure &failure);

    Packing packing() const { return packing_; }
    uint64_t max_member_bytes() const { return max_member_bytes_; }
    uint64_t files() const { return files_; }         // files seen inside so far, captures or not
    uint64_t encrypted() const { return encrypted_; } // of them, passed over as encrypted

    struct Reader; // the reading library's state, defined where it is used

  private:
    bool start(Failure &failure);

    uint64_t max_member_bytes_;
    Packing packing_ = Packing::none;
    uint64_t files_ = 0, encrypted_ = 0;
    std::unique_ptr<Reader> reader_; // libarchive's state; none in a build without it
};

} // namespace aptx_host
