/*
 * Tells compression and archive formats by their magic bytes, tested in a fixed order, and derives
 * from the result a phrase for messages, whether it is an archive, and the name of the unpacked
 * file. The functions work on their arguments alone and keep no state.
 */
#include "input/packing.h"

#include <string.h>

#include "paths.h"

namespace aptx_host {

Packing sniff_packing(const uint8_t *d, size_t n) {
    // The length test comes first, so a short or empty input matches nothing and no byte past n is
    // read; tar needs 262 bytes (257 + 5).
    auto at = [&](size_t offset, const char *magic, size_t len) {
        return n >= offset + len && memcmp(d + offset, magic, len) == 0;
    };
    // gzip's method byte is always 8 (deflate); bzip2's "BZh" is followed by the block size.
    if (at(0, "\x1f\x8b\x08", 3)) return Packing::gzip;
    // The literal is split because \xfd7 would be read as one longer hex escape; the length of 6
    // takes in the closing zero byte.
    if (at(0,
           "\xfd"
           "7zXZ\0",
           6))
        return Packing::xz;
    if (at(0, "\x28\xb5\x2f\xfd", 4)) return Packing::zstd;
    if (at(0, "BZh", 3) && n > 3 && d[3] >= '1' && d[3] <= '9') return Packing::bzip2;
    // A local file header, or the end record alone of an empty archive.
    if (at(0, "PK\x03\x04", 4) || at(0, "PK\x05\x06", 4)) return Packing::zip;
    // POSIX and GNU tar both put "ustar" into every header.
    if (at(257, "ustar", 5)) return Packing::tar;
    return Packing::none;
}

const char *packing_description(Packing packing) {
    switch (packing) {
    case Packing::gzip:
        return "gzip-compressed";
    case Packing::xz:
        return "xz-compressed";
    case Packing::zstd:
        return "zstd-compressed";
    case Packing::bzip2:
        return "bzip2-compressed";
    case Packing::zip:
        return "a zip archive";
    case Packing::tar:
        return "a tar archive";
    case Packing::none:
        break;
    }
    return "";
}

bool packing_is_archive(Packing packing) {
    return packing == Packing::zip || packing == Packing::tar;
}

std::string unpacked_name(const std::string &file_name, Packing packing) {
    const std::string ext = lowercase_extension(file_name);
    bool own = false;
    switch (packing) {
    case Packing::gzip:
        own = ext == ".gz" || ext == ".gzip";
        break;
    case Packing::xz:
        own = ext == ".xz";
        break;
    case Packing::zstd:
        own = ext == ".zst" || ext == ".zstd";
        break;
    case Packing::bzip2:
        own = ext == ".bz2" || ext == ".bz";
        break;
    default:
        break;
    }
    // A name that is nothing but the suffix stays whole instead of becoming empty.
    if (!own || ext.size() >= file_name.size()) return file_name;
    return file_name.substr(0, file_name.size() - ext.size());
}

} // namespace aptx_host
