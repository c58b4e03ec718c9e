// The archive reader of a build with libarchive: xz, zstd and bzip2 through its filters, gzip
// through zlib (see gzip_inflate.h), zip and tar archives through its streaming readers, and a
// compressed single file as its "raw" format, one member of unknown size. A compressed member of
// an archive is read the same way, as a stream from the archive's own.
#include "capture_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <string.h>

#include "byte_source.h"
#include "gzip_inflate.h"

namespace aptx_host {

struct CaptureArchive::Reader {
    std::unique_ptr<ByteSource> source;
    std::unique_ptr<GzipInflate> gzip;
    archive *a = nullptr;
    std::string file_name;
    bool stopped = false;
    uint8_t buffer[1 << 16];

    ~Reader() {
        if (a != nullptr) archive_read_free(a);
    }
};

namespace {

using Reader = CaptureArchive::Reader;
enum class Taken { capture, other, failed };

// Enough of a member's start to know a capture by (btsnoop's magic is the longest, 8 bytes).
constexpr size_t kSniffBytes = 16;

la_ssize_t pull(archive *a, void *user, const void **block) {
    auto *r = static_cast<Reader *>(user);
    *block = r->buffer;
    if (r->gzip) {
        const ptrdiff_t n = r->gzip->read(r->buffer, sizeof r->buffer);
        if (n < 0) archive_set_error(a, EINVAL, "%s", r->gzip->error().c_str());
        return n;
    }
    const size_t n = r->source->read(r->buffer, sizeof r->buffer);
    if (!r->source->failed()) return la_ssize_t(n);
    archive_set_error(a, r->source->error_number(), "%s", r->source->error_text().c_str());
    return -1;
}

std::string error_of(archive *a) {
    const char *why = archive_error_string(a);
    return why != nullptr ? why : "unreadable";
}

// A member's bytes as a stream: those read already to know it by, then the rest from its
// archive.
class MemberSource : public ByteSource {
  public:
    MemberSource(archive *outer, std::vector<uint8_t> head) : outer_(outer), head_(head) {}
    size_t read(uint8_t *out, size_t n) override {
        size_t done = std::min(n, head_.size() - at_);
        memcpy(out, head_.data() + at_, done);
        at_ += done;
        while (done < n && !failed_) {
            const la_ssize_t got = archive_read_data(outer_, out + done, n - done);
            if (got <= 0) {
                failed_ = got < 0;
                break;
            }
            done += size_t(got);
        }
        return done;
    }
    bool failed() const override { return failed_; }
    std::string error_text() const override { return error_of(outer_); }

  private:
    archive *outer_;
    std::vector<uint8_t> head_;
    size_t at_ = 0;
    bool failed_ = false;
};

// libarchive's filters for xz, zstd and bzip2. One that it was built without (the Windows build
// has no zstd or bzip2) would run that program instead, which Windows has not: a file that
// needs it is named and refused.
bool add_filters(archive *a, Packing packing, Failure &failure) {
    const struct {
        Packing packing;
        int (*add)(archive *);
        const char *program;
    } filters[] = {{Packing::xz, archive_read_support_filter_xz, "xz"},
                   {Packing::zstd, archive_read_support_filter_zstd, "zstd"},
                   {Packing::bzip2, archive_read_support_filter_bzip2, "bzip2"}};
    for (const auto &f : filters) {
        if (f.add(a) == ARCHIVE_OK || f.packing != packing) continue;
        failure = {kExitInput, std::string(packing_description(packing)) +
                                   ": this build does not decompress it; decompress it first (" +
                                   f.program + " -d)"};
        return false;
    }
    return true;
}

// Reads `packing` from r.source: its compression, then a zip or tar archive inside or one plain
// member. A member of an archive (`nested`) is one plain member only.
bool begin(Reader &r, Packing packing, bool nested, Failure &failure) {
    r.a = archive_read_new();
    if (r.a == nullptr) {
        failure = {kExitRefused, "out of memory"};
        return false;
    }
    // No gzip filter: gzip goes through zlib, which checks it. Inner layers are known by their
    // own magic, so that a .tar.xz is a tar archive and a .pcapng.xz one capture.
    if (packing == Packing::gzip) r.gzip = std::make_unique<GzipInflate>(*r.source);
    if (!add_filters(r.a, packing, failure)) return false;
    if (!nested) {
        archive_read_support_format_zip_streamable(r.a);
        archive_read_support_format_tar(r.a);
    }
    // Only a compressed file may be one plain member: a damaged zip must not pass for one.
    if (!packing_is_archive(packing)) archive_read_support_format_raw(r.a);
    if (archive_read_open(r.a, &r, nullptr, pull, nullptr) != ARCHIVE_OK) {
        failure = {kExitInput, error_of(r.a)};
        return false;
    }
    return true;
}

// As stored: UTF-8 where libarchive knows it, else the name's own bytes.
std::string path_of(archive_entry *e) {
    if (const char *utf8 = archive_entry_pathname_utf8(e)) return utf8;
    if (const char *bytes = archive_entry_pathname(e)) return bytes;
    return "";
}

std::string size_text(uint64_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                               : std::to_string(bytes >> 10) + " KiB";
}

Failure too_large(const ArchiveMember &m, uint64_t cap) {
    return {kExitInput, m.path + ": a capture of more than " + size_text(cap) +
                            ", more than is read from inside an archive: unpack it first"};
}

bool is_capture(Container kind) {
    return kind == Container::btsnoop || kind == Container::pcap || kind == Container::pcapng;
}

// Appends up to `limit` more bytes of the current member: -1 on damage, else the count.
int64_t read_into(archive *a, std::vector<uint8_t> &out, uint64_t limit) {
    uint64_t done = 0;
    while (done < limit) {
        const size_t at = out.size(), chunk = size_t(std::min<uint64_t>(limit - done, 1 << 16));
        out.resize(at + chunk);
        const la_ssize_t n = archive_read_data(a, out.data() + at, chunk);
        out.resize(at + size_t(n > 0 ? n : 0));
        // A warning here is a failed check (a zip member's CRC), not something to read past.
        if (n < 0) return -1;
        if (n == 0) break;
        done += uint64_t(n);
    }
    return int64_t(done);
}

// To the member's end, keeping nothing (libarchive's own skip of its raw format reads nothing).
bool read_through(archive *a) {
    uint8_t scratch[1 << 14];
    la_ssize_t n;
    while ((n = archive_read_data(a, scratch, sizeof scratch)) > 0) {
    }
    return n == 0;
}

// The member whose first bytes `m` holds: the rest of it where it is a capture. A compressed
// file's one member (`whole_file`) is read to its end all the same, to its check: its first
// bytes may be damage (bzip2 checks a block only once it is out). The rest of a member in an
// archive is passed over by the next header's read, never held.
Taken take(archive *a, ArchiveMember &m, int64_t declared, bool whole_file, uint64_t cap,
           Failure &failure) {
    m.kind = sniff_container(m.bytes.data(), m.bytes.size());
    if (!is_capture(m.kind)) {
        if (!whole_file || read_through(a)) return Taken::other;
        failure = {kExitInput, m.path + ": " + error_of(a)};
        return Taken::failed;
    }
    if ((declared > 0 && uint64_t(declared) > cap) || m.bytes.size() > cap) {
        failure = too_large(m, cap);
        return Taken::failed;
    }
    if (declared > 0) m.bytes.reserve(size_t(declared));
    if (read_into(a, m.bytes, cap + 1 - m.bytes.size()) < 0) {
        failure = {kExitInput, m.path + ": " + error_of(a)};
        return Taken::failed;
    }
    if (m.bytes.size() <= cap) return Taken::capture;
    failure = too_large(m, cap);
    return Taken::failed;
}

// A compressed member of an archive. Until it shows a capture's first bytes, what goes wrong
// only means that it is none (a damaged log beside the captures stops nothing).
Taken take_packed(archive *outer, ArchiveMember &m, Packing packing, uint64_t cap,
                  Failure &failure) {
    Reader in;
    in.source = std::make_unique<MemberSource>(outer, std::move(m.bytes));
    m.bytes.clear();
    m.path = unpacked_name(m.path, packing);
    archive_entry *e = nullptr;
    Failure ignored;
    if (!begin(in, packing, true, ignored) || archive_read_next_header(in.a, &e) != ARCHIVE_OK ||
        read_into(in.a, m.bytes, kSniffBytes) < 0)
        return Taken::other;
    return take(in.a, m, -1, false, cap, failure);
}

} // namespace

CaptureArchive::CaptureArchive(uint64_t max_member_bytes) : max_member_bytes_(max_member_bytes) {}

CaptureArchive::~CaptureArchive() = default;

bool CaptureArchive::open(InputSource &input, Failure &failure) {
    const std::string &path = input.path();
    const size_t slash = path.find_last_of("/\\");
    reader_ = std::make_unique<Reader>();
    reader_->file_name =
        path == "-" ? "stdin" : path.substr(slash == std::string::npos ? 0 : slash + 1);
    reader_->source = std::make_unique<InputByteSource>(input);
    packing_ = sniff_packing(input.head().data(), input.head().size());
    return start(failure);
}

bool CaptureArchive::open(const uint8_t *data, size_t size, const std::string &file_name,
                          Failure &failure) {
    reader_ = std::make_unique<Reader>();
    reader_->file_name = file_name;
    reader_->source = std::make_unique<MemorySource>(data, size);
    packing_ = sniff_packing(data, size);
    return start(failure);
}

bool CaptureArchive::start(Failure &failure) {
    if (packing_ == Packing::none) {
        failure = {kExitInput, "neither compressed nor an archive"};
    } else if (begin(*reader_, packing_, false, failure)) {
        return true;
    }
    reader_->stopped = true;
    return false;
}

bool CaptureArchive::next(ArchiveMember &member, Failure &failure) {
    failure = Failure{};
    if (!reader_ || reader_->stopped) return false;
    Reader &r = *reader_;
    for (;;) {
        archive_entry *e = nullptr;
        const int got = archive_read_next_header(r.a, &e);
        if (got == ARCHIVE_EOF) break;
        // A warning is about the header's text (a name's character set), not its data.
        if (got < ARCHIVE_WARN) {
            failure = {kExitInput, error_of(r.a)};
            break;
        }
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        ++files_;
        if (archive_entry_is_data_encrypted(e)) {
            ++encrypted_;
            continue;
        }
        const bool whole_file = archive_format(r.a) == ARCHIVE_FORMAT_RAW;
        member.path = whole_file ? unpacked_name(r.file_name, packing_) : path_of(e);
        // A member without a name (a damaged header can give one) is named by its place, since
        // outputs are named after it.
        if (member.path.empty()) member.path = "unnamed-" + std::to_string(files_);
        member.whole_file = whole_file;
        member.bytes.clear();
        member.bytes.shrink_to_fit();
        if (read_into(r.a, member.bytes, kSniffBytes) < 0) {
            failure = {kExitInput, member.path + ": " + error_of(r.a)};
            break;
        }
        const Packing inner = sniff_packing(member.bytes.data(), member.bytes.size());
        const int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
        const Taken taken = !whole_file && inner != Packing::none && !packing_is_archive(inner)
                                ? take_packed(r.a, member, inner, max_member_bytes_, failure)
                                : take(r.a, member, size, whole_file, max_member_bytes_, failure);
        if (taken == Taken::capture) return true;
        if (taken == Taken::failed) break;
    }
    r.stopped = true;
    return false;
}

} // namespace aptx_host
