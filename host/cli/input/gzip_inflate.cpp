#include "input/gzip_inflate.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>

namespace aptx_host {

namespace {
z_stream *stream(void *z) { return static_cast<z_stream *>(z); }
} // namespace

GzipInflate::GzipInflate(ByteSource &packed) : packed_(packed) {
    auto *z = new z_stream{};
    // 16 + 15: gzip's wrapper only, with the largest window any gzip file can use.
    if (inflateInit2(z, 16 + 15) == Z_OK) {
        z_ = z;
    } else {
        delete z;
        error_ = "out of memory";
    }
}

GzipInflate::~GzipInflate() {
    if (z_ == nullptr) return;
    inflateEnd(stream(z_));
    delete stream(z_);
}

ptrdiff_t GzipInflate::fail(const std::string &why) {
    if (error_.empty()) error_ = why;
    // What came out before the damage is handed out first: the capture is used up to there.
    const size_t out = size_t(stream(z_)->next_out - out_start_);
    return out > 0 ? ptrdiff_t(out) : -1;
}

bool GzipInflate::refill() {
    z_stream *z = stream(z_);
    if (z->avail_in > 0) memmove(in_, z->next_in, z->avail_in);
    const size_t got = packed_.read(in_ + z->avail_in, sizeof in_ - z->avail_in);
    packed_read_ += got;
    if (packed_.failed() && got == 0) {
        fail(packed_.error_text());
        return false;
    }
    if (got == 0) source_done_ = true;
    z->next_in = in_;
    z->avail_in += uInt(got);
    return true;
}

// After a member's end: another member, or the end. Bytes after the last member that do not
// start one are left alone, as gzip itself does with them.
bool GzipInflate::start_member() {
    z_stream *z = stream(z_);
    while (z->avail_in < 2 && !source_done_) {
        if (!refill()) return false;
    }
    if (z->avail_in < 2 || z->next_in[0] != 0x1f || z->next_in[1] != 0x8b) return false;
    inflateReset(z);
    return true;
}

ptrdiff_t GzipInflate::read(uint8_t *out, size_t n) {
    if (!error_.empty()) return -1;
    if (ended_ || n == 0) return 0;
    z_stream *z = stream(z_);
    z->next_out = out;
    out_start_ = out;
    n = std::min(n, size_t(1) << 30);
    z->avail_out = uInt(n);
    while (z->avail_out == n) {
        if (z->avail_in == 0 && !source_done_ && !refill()) return fail(error_);
        const int r = inflate(z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            if (start_member()) continue;
            if (!error_.empty()) return fail(error_);
            ended_ = true;
            break;
        }
        if (r == Z_BUF_ERROR && z->avail_in == 0 && source_done_)
            return fail("the gzip-compressed data is cut short");
        if (r == Z_MEM_ERROR) return fail("out of memory");
        // zlib's words for a failed CRC-32 or length in a member's trailer.
        const bool check = z->msg != nullptr && (strstr(z->msg, "data check") != nullptr ||
                                                 strstr(z->msg, "length check") != nullptr);
        if (r == Z_DATA_ERROR && check)
            return fail("the gzip-compressed data fails its check: its bytes are damaged");
        if (r != Z_OK && r != Z_BUF_ERROR) return fail("the gzip-compressed data is damaged");
    }
    return ptrdiff_t(n - z->avail_out);
}

} // namespace aptx_host
