// gzip, decompressed as a stream through zlib, which checks every member's CRC-32 and length:
// libarchive's own gzip reader checks neither, so a damaged file would decode to wrong bytes
// without a word. Members written one after the other (as `cat a.gz b.gz` makes) follow on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "input/byte_source.h"

namespace aptx_host {

class GzipInflate {
  public:
    explicit GzipInflate(ByteSource &packed);
    GzipInflate(const GzipInflate &) = delete;
    GzipInflate &operator=(const GzipInflate &) = delete;
    ~GzipInflate();

    // Up to `n` decompressed bytes: 0 at the end, -1 on damage or a read error (see error()),
    // once the bytes before it have been handed out.
    ptrdiff_t read(uint8_t *out, size_t n);
    const std::string &error() const { return error_; }
    uint64_t packed_read() const { return packed_read_; } // from the packed source so far

  private:
    bool refill();
    bool start_member();
    ptrdiff_t fail(const std::string &why);

    ByteSource &packed_;
    void *z_ = nullptr; // z_stream, kept out of this header
    uint8_t in_[1 << 16];
    bool ended_ = false, source_done_ = false;
    std::string error_;
    uint8_t *out_start_ = nullptr; // of the read() under way
    uint64_t packed_read_ = 0;
};

} // namespace aptx_host
