// The archive reader of a build with libarchive: xz, zstd and bzip2 through its filters, gzip
// through zlib (see gzip_inflate.h), zip and tar archives through its streaming readers, and a
// compressed single file as its "raw" format, one member of unknown size.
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

// Enough of a member's start to know a capture by (btsnoop's magic is the longest, 8 bytes).
constexpr size_t kSniffBytes = 16;

la_ssize_t pull(archive *a, void *user, const void **block) {
    auto *r = static_cast<CaptureArchive::Reader *>(user);
    *block = r->buffer;
    if (r->gzip) {
        const ptrdiff_t n = r->gzip->read(r->buffer, sizeof r->buffer);
        if (n < 0) archive_set_error(a, EINVAL, "%s", r->gzip->error().c_str());
        return n;
    }
    const size_t n = r->source->read(r->buffer, sizeof r->buffer);
    if (!r->source->failed()) return la_ssize_t(n);
    archive_set_error(a, r->source->error_number(), "read error: %s",
                      strerror(r->source->error_number()));
    return -1;
}

std::string error_of(archive *a) {
    const char *why = archive_error_string(a);
    return why != nullptr ? why : "unreadable";
}

// As stored: UTF-8 where libarchive knows it, else the name's own bytes.
std::string path_of(archive_entry *e) {
    if (const char *utf8 = archive_entry_pathname_utf8(e)) return utf8;
    if (const char *bytes = archive_entry_pathname(e)) return bytes;
    return "?";
}

std::string size_text(uint64_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                               : std::to_string(bytes >> 10) + " KiB";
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

} // namespace

CaptureArchive::CaptureArchive(uint64_t max_member_bytes) : max_member_bytes_(max_member_bytes) {}

CaptureArchive::~CaptureArchive() = default;

bool CaptureArchive::open(InputSource &input, std::string &error) {
    const std::string &path = input.path();
    const size_t slash = path.find_last_of("/\\");
    reader_ = std::make_unique<Reader>();
    reader_->file_name =
        path == "-" ? "stdin" : path.substr(slash == std::string::npos ? 0 : slash + 1);
    reader_->source = std::make_unique<InputByteSource>(input);
    packing_ = sniff_packing(input.head().data(), input.head().size());
    return start(error);
}

bool CaptureArchive::open(const uint8_t *data, size_t size, const std::string &file_name,
                          std::string &error) {
    reader_ = std::make_unique<Reader>();
    reader_->file_name = file_name;
    reader_->source = std::make_unique<MemorySource>(data, size);
    packing_ = sniff_packing(data, size);
    return start(error);
}

bool CaptureArchive::start(std::string &error) {
    Reader &r = *reader_;
    if (packing_ == Packing::none) {
        error = "neither compressed nor an archive";
        r.stopped = true;
        return false;
    }
    r.a = archive_read_new();
    if (r.a == nullptr) {
        error = "out of memory for the archive reader";
        r.stopped = true;
        return false;
    }
    // No gzip filter: gzip goes through zlib, which checks it. Inner layers are known by their
    // own magic, so that a .tar.xz is a tar archive and a .pcapng.xz one capture.
    if (packing_ == Packing::gzip) r.gzip = std::make_unique<GzipInflate>(*r.source);
    archive_read_support_filter_xz(r.a);
    archive_read_support_filter_zstd(r.a);
    archive_read_support_filter_bzip2(r.a);
    archive_read_support_format_zip_streamable(r.a);
    archive_read_support_format_tar(r.a);
    // Only a compressed file may be one plain member: a damaged zip must not pass for one.
    if (!packing_is_archive(packing_)) archive_read_support_format_raw(r.a);
    if (archive_read_open(r.a, &r, nullptr, pull, nullptr) != ARCHIVE_OK) {
        error = error_of(r.a);
        r.stopped = true;
        return false;
    }
    return true;
}

bool CaptureArchive::next(ArchiveMember &member, std::string &error) {
    error.clear();
    if (!reader_ || reader_->stopped) return false;
    Reader &r = *reader_;
    for (;;) {
        archive_entry *e = nullptr;
        const int got = archive_read_next_header(r.a, &e);
        if (got == ARCHIVE_EOF) break;
        // A warning is about the header's text (a name's character set), not its data.
        if (got < ARCHIVE_WARN) {
            error = error_of(r.a);
            break;
        }
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        ++files_;
        if (archive_entry_is_data_encrypted(e)) {
            ++encrypted_;
            continue;
        }
        member.path = archive_format(r.a) == ARCHIVE_FORMAT_RAW
                          ? unpacked_name(r.file_name, packing_)
                          : path_of(e);
        const int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
        const Taken taken = take(member, size, error);
        if (taken == Taken::capture) return true;
        if (taken == Taken::failed) break;
    }
    r.stopped = true;
    return false;
}

CaptureArchive::Taken CaptureArchive::take(ArchiveMember &m, int64_t declared, std::string &error) {
    archive *a = reader_->a;
    m.bytes.clear();
    m.bytes.shrink_to_fit();
    if (read_into(a, m.bytes, kSniffBytes) < 0) {
        error = m.path + ": " + error_of(a);
        return Taken::failed;
    }
    m.kind = sniff_container(m.bytes.data(), m.bytes.size());
    if (!is_capture(m.kind)) {
        // The rest of a member in an archive is passed over by the next header's read, never
        // held. A compressed file's one member is read through all the same, to its check: its
        // first bytes may be damage (bzip2 checks a block only once it is out).
        if (archive_format(a) == ARCHIVE_FORMAT_RAW && !read_through(a)) {
            error = m.path + ": " + error_of(a);
            return Taken::failed;
        }
        return Taken::other;
    }
    const uint64_t cap = max_member_bytes_;
    const std::string too_large = m.path + ": a capture of more than " + size_text(cap) +
                                  ", more than is read from inside an archive: unpack it first";
    if ((declared > 0 && uint64_t(declared) > cap) || m.bytes.size() > cap) {
        error = too_large;
        return Taken::failed;
    }
    if (declared > 0) m.bytes.reserve(size_t(declared));
    if (read_into(a, m.bytes, cap + 1 - m.bytes.size()) < 0) {
        error = m.path + ": " + error_of(a);
        return Taken::failed;
    }
    if (m.bytes.size() > cap) {
        error = too_large;
        return Taken::failed;
    }
    return Taken::capture;
}

} // namespace aptx_host
