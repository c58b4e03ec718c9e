// The archive reader of a build with libarchive: xz, zstd and bzip2 through its filters, gzip
// through zlib (see gzip_inflate.h), zip and tar archives through its streaming readers, and a
// compressed single file as its "raw" format, one member of unknown size. A member that is
// packed itself is read the same way, as a stream from the archive's own: a reader inside.
#include "input/capture_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <string.h>

#include "input/archive_damage.h"
#include "input/archive_names.h"
#include "input/archive_reader.h"

namespace aptx_host {

namespace {

using Reader = CaptureArchive::Reader;

la_ssize_t pull(archive *a, void *user, const void **block) {
    auto *r = static_cast<Reader *>(user);
    *block = r->buffer;
    if (r->gzip) {
        const ptrdiff_t n = r->gzip->read(r->buffer, sizeof r->buffer);
        r->packed = r->gzip->packed_read();
        if (n < 0) {
            r->own_error = r->gzip->error();
            archive_set_error(a, EINVAL, "%s", r->own_error.c_str());
        }
        r->input_ended = n == 0;
        return n;
    }
    const size_t n = r->source->read(r->buffer, sizeof r->buffer);
    r->packed += n;
    // The bytes before a failure first; the failure with the next read.
    if (!r->source->failed() || n > 0) {
        r->input_ended = n == 0;
        return la_ssize_t(n);
    }
    r->own_error = r->source->error_text();
    archive_set_error(a, r->source->error_number(), "%s", r->own_error.c_str());
    return -1;
}

// libarchive's filters for xz, zstd and bzip2. One that it was built without (the Windows build
// has no zstd) would run that program instead, which Windows has not: a file that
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

// Reads `r.packing` from r.source: its compression, then a zip or tar archive inside or one
// plain member.
bool begin(Reader &r, Failure &failure) {
    r.a = archive_read_new();
    if (r.a == nullptr) {
        failure = {kExitRefused, "out of memory"};
        return false;
    }
    // No gzip filter: gzip goes through zlib, which checks it. Inner layers are known by their
    // own magic, so that a .tar.xz is a tar archive and a .pcapng.xz one capture.
    if (r.packing == Packing::gzip) r.gzip = std::make_unique<GzipInflate>(*r.source);
    errno = 0; // see describe()
    if (!add_filters(r.a, r.packing, failure)) return false;
    archive_read_support_format_zip_streamable(r.a);
    archive_read_support_format_tar(r.a);
    // Only a compressed file may be one plain member: a damaged zip must not pass for one.
    if (!packing_is_archive(r.packing)) archive_read_support_format_raw(r.a);
    if (archive_read_open(r.a, &r, nullptr, pull, nullptr) != ARCHIVE_OK) {
        failure = describe(r);
        return false;
    }
    return true;
}

// What a reader inside gave, as a member of the one around it.
void as_outer(const Reader &inner, ArchiveMember &m, bool outer_whole_file) {
    if (inner.raw) {
        // A compressed member: its one member's name is the member's own, without the suffix.
        m.whole_file = outer_whole_file;
    } else {
        m.path = inner.file_name + "/" + m.path;
        m.whole_file = false;
    }
}

std::string nesting_hint(Packing inner, const Reader &r) {
    return std::string(packing_description(inner)) + " inside " +
           (r.depth > 0 ? "what is itself packed in another" : packing_description(r.packing)) +
           ", more than is read: " +
           (packing_is_archive(inner) ? "unpack it first" : "decompress it first");
}

} // namespace

CaptureArchive::CaptureArchive() = default;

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
    reader_->packing = packing_;
    NameLocale utf8;
    if (packing_ == Packing::none) {
        failure = {kExitInput, "neither compressed nor an archive"};
    } else if (begin(*reader_, failure)) {
        return true;
    }
    reader_->stopped = true;
    return false;
}

bool CaptureArchive::next(ArchiveMember &member, Failure &failure) {
    failure = Failure{};
    if (!reader_) return false;
    if (capture_) {
        const MemberBytes &last = *capture_;
        if (last.failure().exit_code == kExitRefused) stopped_by_ = last.failure();
        if (last.bombed())
            stopped_by_ = {kExitInput, "read no further than the compression bomb in it"};
        capture_.reset();
    }
    // Nothing after it: the readers inside are as stopped as this one.
    if (!stopped_by_.message.empty()) {
        failure = stopped_by_;
        return false;
    }
    NameLocale utf8;
    return step(*reader_, member, failure);
}

MemberBytes &CaptureArchive::capture_bytes() {
    if (!capture_) capture_ = std::make_unique<NoMemberBytes>();
    return *capture_;
}

// A member of `r` whose first bytes show `inner` packing: its captures come next, from a reader
// of its own. Where it cannot even start, what it holds is not known: `m` gets that as a notice.
// False where memory ran out, with `failure` set.
bool CaptureArchive::open_inner(Reader &r, ArchiveMember &m, Packing inner, bool whole_file,
                                Failure &failure) {
    auto in = std::make_unique<Reader>();
    in->source = std::make_unique<MemberSource>(r, std::move(r.head));
    in->packing = inner;
    in->depth = r.depth + 1;
    in->file_name = m.path;
    in->whole_file = whole_file;
    Failure why;
    if (begin(*in, why)) {
        r.inner = std::move(in);
    } else if (why.exit_code == kExitRefused) {
        failure = why;
        return false;
    } else {
        m.problem = unknown_content(why);
    }
    return true;
}

bool CaptureArchive::step(Reader &r, ArchiveMember &member, Failure &failure) {
    for (;;) {
        if (r.inner) {
            Reader &in = *r.inner;
            Failure inner_failure;
            if (step(in, member, inner_failure)) {
                as_outer(in, member, in.whole_file);
                return true;
            }
            const bool known = in.known;
            const std::string path = in.file_name;
            r.inner.reset();
            if (inner_failure.exit_code == kExitRefused) {
                failure = inner_failure;
                r.stopped = true;
                return false;
            }
            if (inner_failure.exit_code != kExitOk) {
                member = ArchiveMember{};
                member.path = path;
                member.problem = known ? inner_failure : unknown_content(inner_failure);
                return true;
            }
            continue;
        }
        if (r.stopped) return false;
        archive_entry *e = nullptr;
        errno = 0; // see describe()
        const int got = archive_read_next_header(r.a, &e);
        if (got == ARCHIVE_EOF) break;
        // A warning is about the header's text (a name's character set), not its data.
        if (got < ARCHIVE_WARN) {
            failure = describe(r);
            break;
        }
        const bool raw = archive_format(r.a) == ARCHIVE_FORMAT_RAW;
        r.raw = raw;
        r.known = r.known || !raw;
        if (&r == reader_.get() && !raw) archived_ = true;
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        // A compressed member's one member is that member again.
        if (!(raw && r.depth > 0)) ++files_;
        if (archive_entry_is_data_encrypted(e)) {
            ++encrypted_;
            continue;
        }
        member = ArchiveMember{};
        member.path = raw ? unpacked_name(r.file_name, r.packing)
                          : member_path(e, (archive_format(r.a) & ARCHIVE_FORMAT_BASE_MASK) ==
                                               ARCHIVE_FORMAT_ZIP);
        // A member without a name (a damaged header can give one) is named by its place, since
        // outputs are named after it.
        if (member.path.empty()) member.path = "unnamed-" + std::to_string(files_);
        member.whole_file = raw;
        const int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
        const Taken taken = take(r, member, failure);
        if (taken == Taken::capture) capture_ = std::make_unique<ArchiveCapture>(r, size, *reader_);
        if (taken == Taken::capture || taken == Taken::problem) return true;
        if (taken == Taken::failed) break;
        if (taken == Taken::packed) {
            const Packing inner = sniff_packing(r.head.data(), r.head.size());
            if (r.depth + 1 >= kMaxDepth) {
                r.head.clear();
                member.problem = {kExitOk, nesting_hint(inner, r)};
                return true;
            }
            r.known = true;
            if (!open_inner(r, member, inner, raw, failure)) break;
            if (!member.readable()) return true;
        }
    }
    r.stopped = true;
    return false;
}

} // namespace aptx_host
