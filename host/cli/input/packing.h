// Compression and archives around a capture, known from their first bytes whatever the name:
// what a user gets from a colleague (x.pcapng.gz) or from an Android phone (a bug report's zip).
// Pure functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace aptx_host {

enum class Packing { none, gzip, xz, zstd, bzip2, zip, tar };

Packing sniff_packing(const uint8_t *data, size_t size);

// "gzip-compressed", "a zip archive"; "" for none.
const char *packing_description(Packing packing);

// An archive holds members of its own; a compressed file holds one, the file itself.
bool packing_is_archive(Packing packing);

// The name of what a compressed file holds: `file_name` without the compression's own suffix,
// in any case ("call.PCAPNG.GZ" gives "call.PCAPNG"), or unchanged where it has none.
std::string unpacked_name(const std::string &file_name, Packing packing);

} // namespace aptx_host
