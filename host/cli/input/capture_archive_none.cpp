// The archive reader of a build without libarchive (Windows): it names what the file is and
// asks for it unpacked.
#include "input/capture_archive.h"

namespace aptx_host {

// Empty, yet it has to be defined ahead of the constructor and destructor below: the class holds a
// unique_ptr to it, which can delete only a complete type.
struct CaptureArchive::Reader {};

CaptureArchive::CaptureArchive() = default;

CaptureArchive::~CaptureArchive() = default;

bool CaptureArchive::open(InputSource &input, Failure &failure) {
    return open(input.head().data(), input.head().size(), input.path(), failure);
}

bool CaptureArchive::open(const uint8_t *data, size_t size, const std::string &, Failure &failure) {
    packing_ = sniff_packing(data, size);
    return start(failure);
}

// Fails on both paths, but packing_ stays set, so packing() still tells what the input was.
bool CaptureArchive::start(Failure &failure) {
    if (packing_ == Packing::none) {
        failure = {kExitInput, "neither compressed nor an archive"};
    } else {
        failure = {kExitInput,
                   std::string(packing_description(packing_)) +
                       ": this build reads no compressed captures or archives (it has no "
                       "libarchive); " +
                       (packing_is_archive(packing_) ? "unpack it first" : "decompress it first")};
    }
    return false;
}

bool CaptureArchive::next(ArchiveMember &, Failure &failure) {
    // A cleared failure with false means an ordinary end, so a caller's loop stops without an
    // error.
    failure = Failure{};
    return false;
}

MemberBytes &CaptureArchive::capture_bytes() {
    // Made on the first call, so the reference is valid though no capture is ever handed out here.
    if (!capture_) capture_ = std::make_unique<NoMemberBytes>();
    return *capture_;
}

} // namespace aptx_host
