// The archive reader of a build without libarchive (Windows): it names what the file is and
// asks for it unpacked.
#include "capture_archive.h"

namespace aptx_host {

struct CaptureArchive::Reader {};

CaptureArchive::CaptureArchive(uint64_t max_member_bytes) : max_member_bytes_(max_member_bytes) {}

CaptureArchive::~CaptureArchive() = default;

bool CaptureArchive::open(InputSource &input, std::string &error) {
    return open(input.head().data(), input.head().size(), input.path(), error);
}

bool CaptureArchive::open(const uint8_t *data, size_t size, const std::string &,
                          std::string &error) {
    packing_ = sniff_packing(data, size);
    return start(error);
}

bool CaptureArchive::start(std::string &error) {
    if (packing_ == Packing::none) {
        error = "neither compressed nor an archive";
    } else {
        error = std::string(packing_description(packing_)) +
                ": this build reads no compressed captures or archives (it has no libarchive); " +
                (packing_is_archive(packing_) ? "unpack it first" : "decompress it first");
    }
    return false;
}

bool CaptureArchive::next(ArchiveMember &, std::string &error) {
    error.clear();
    return false;
}

} // namespace aptx_host
