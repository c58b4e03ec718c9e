/*
 * Opens an input once and serves it as one stream of bytes. open() reads the head ahead through
 * read_stream(); read() then hands out those bytes first and goes on with the stream, so open()
 * must have succeeded before it. read_stream() records the byte count, the end and any error, and
 * from these the destructor warns when a regular file came up short.
 */
#include "input/input_source.h"

#include <errno.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

#include "messages.h"
#include "paths.h"
#include "platform/native_path.h"

namespace aptx_host {

InputSource::~InputSource() {
    const std::string warning = shrink_warning();
    if (!warning.empty()) complain(warning);
    if (file_ != nullptr && !is_stdin_) fclose(file_);
}

std::string InputSource::shrink_warning() const {
    // Stays empty unless the end was reached without an error: a caller that stops early also
    // leaves consumed_ below size_, which proves nothing. A file that grew gives no warning
    // either.
    if (!ended_ || failed_ || size_ == 0 || consumed_ >= size_) return "";
    return "warning: " + name_ +
           ": the input shrank while it was read: " + count_of(size_, "byte", "bytes") +
           " at the start, " + std::to_string(consumed_) + " read; the output holds what was read";
}

bool InputSource::open(const std::string &path, Failure &failure) {
    path_ = path;
    name_ = input_name(path);
    if (path == "-") {
#if defined(_WIN32)
        // In text mode Windows would turn CR LF into LF and take a 0x1A byte for the end.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        file_ = stdin;
        is_stdin_ = true;
    } else {
        if (kind_of(path) == PathKind::directory) {
            failure = {kExitInput, path + ": is a directory"};
            return false;
        }
        file_ = open_file(path, "rb");
        if (file_ == nullptr) {
            failure = {kExitInput, path + ": cannot read: " + strerror(errno)};
            return false;
        }
    }
    identity_ = identity_of(file_);
#if defined(_WIN32)
    const long long end = _filelengthi64(_fileno(file_));
    if (identity_ && end > 0) size_ = uint64_t(end);
#else
    struct stat st;
    if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = uint64_t(st.st_size);
#endif
    setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    head_.resize(kHeadBytes);
    head_.resize(read_stream(head_.data(), head_.size()));
    if (failed_) {
        failure = this->failure();
        return false;
    }
    return true;
}

Failure InputSource::failure() const {
    return {kExitInput, name_ + ": read error: " + strerror(errno_ != 0 ? errno_ : EIO)};
}

size_t InputSource::read_stream(uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        // A short count is not yet the end: the loop asks again, and only a count of 0 sets ended_
        // or failed_.
        const size_t got = fread(out + done, 1, n - done, file_);
        done += got;
        consumed_ += got;
        if (got == 0) {
            if (ferror(file_)) {
                failed_ = true;
                errno_ = errno;
            } else {
                ended_ = true;
            }
            break;
        }
    }
    return done;
}

size_t InputSource::read(uint8_t *out, size_t n) {
    size_t done = 0;
    if (head_at_ < head_.size()) {
        // With 536 bytes of head left and n = 1000, 536 come from the head and 464 from the
        // stream, in one call.
        done = std::min(n, head_.size() - head_at_);
        memcpy(out, head_.data() + head_at_, done);
        head_at_ += done;
    }
    if (done < n && !failed_) done += read_stream(out + done, n - done);
    return done;
}

} // namespace aptx_host
