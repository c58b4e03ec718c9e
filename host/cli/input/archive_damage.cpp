#include "input/archive_damage.h"

#include <errno.h>

namespace aptx_host {
namespace {

bool has(const std::string &text, const char *word) { return text.find(word) != std::string::npos; }

// The layer that the message is about: a decompressor names itself, an archive reader its format.
const char *layer_of(const std::string &t, const DamageContext &c) {
    if (has(t, "Lzma") || has(t, "lzma") || has(t, "xz")) return "xz";
    if (has(t, "bzip") || has(t, "BZ")) return "bzip2";
    if (has(t, "zstd") || has(t, "Zstd")) return "zstd";
    if (has(t, "ZIP") || has(t, "Zip") || has(t, "zip")) return "zip";
    if (has(t, "tar") || has(t, "Tar")) return "tar";
    switch (c.packing) {
    case Packing::gzip:
        return "gzip";
    case Packing::xz:
        return "xz";
    case Packing::zstd:
        return "zstd";
    case Packing::bzip2:
        return "bzip2";
    case Packing::zip:
        return "zip";
    default:
        return "tar";
    }
}

bool out_of_memory(const std::string &t, int error_number) {
    return error_number == ENOMEM || has(t, "memory") || has(t, "Memory") || has(t, "allocate");
}

} // namespace

Failure damage_failure(const std::string &t, const DamageContext &c) {
    if (out_of_memory(t, c.error_number)) return {kExitRefused, "out of memory"};
    const std::string layer = layer_of(t, c);
    const bool archive = layer == "zip" || layer == "tar";
    const std::string what =
        archive ? "the " + layer + " archive" : "the " + layer + "-compressed data";
    if (has(t, "CRC") || has(t, "checksum"))
        return {kExitInput, archive ? "the " + layer + " member's check (" +
                                          (layer == "zip" ? "CRC-32" : "checksum") +
                                          ") fails: its bytes are damaged"
                                    : what + " fails its check: its bytes are damaged"};
    if (has(t, "ncrypt")) return {kExitInput, "encrypted, which is not read"};
    if (has(t, "nsupported") && has(t, "ompression"))
        return {kExitInput, "stored with a compression method that is not read"};
    // libarchive says "Truncated" for its own formats; xz says that it can make no progress, and
    // zlib inside a zip gives its Z_BUF_ERROR (-5): cut short, where no input is left to give.
    const bool starved = has(t, "No progress") || has(t, "(-5)");
    if (has(t, "runcat") || has(t, "premature") || (starved && c.input_ended))
        return {kExitInput, what + " is cut short"};
    return {kExitInput, what + " is damaged"};
}

} // namespace aptx_host
