// Text for JSON and XML from bytes that need not be UTF-8: a file name is whatever bytes the
// file system holds, and a name inside an archive whatever its writer stored. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace aptx_host {

// `bytes` as valid UTF-8. A well-formed UTF-8 sequence (the shortest form of a code point up to
// U+10FFFF that is not a surrogate) is kept as it is, ASCII and its controls included. Every
// other byte stands for the Latin-1 character of the same value, U+0080 to U+00FF, the one
// reading that any byte has and the likeliest one for a name that is not UTF-8: "lat\xe9in"
// reads "latéin". So nothing is dropped and the result is always valid, though such a byte and
// the UTF-8 of its Latin-1 character then read alike.
std::string utf8_text(std::string_view bytes);

// For XML 1.0 text and attribute values alike: utf8_text, then & < > " ' as entities, and tab,
// line feed and carriage return as character references (an attribute's normalisation would
// turn them into spaces). XML 1.0 allows the other C0 controls in no form, not even as
// references, so each becomes the character that pictures it (U+2400 to U+241F: NUL is U+2400);
// U+FFFE and U+FFFF, not allowed either, become U+FFFD.
std::string xml_text(std::string_view bytes);

// `bytes` read as code page 437, the character set of a zip member's name where its UTF-8 flag
// is not set (what DOS and older Windows zip tools store): ASCII as it is, every byte from 0x80
// as its CP437 character ("caf\x82" reads "café").
std::string cp437_text(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 where none starts
// there (an empty string included).
size_t utf8_sequence_length(std::string_view bytes);

} // namespace aptx_host
