/*
 * Tells a file's kind from its first bytes alone, never from its name, and gives each kind a
 * phrase for messages. The checks run in order and the first match wins; input too short for a
 * signature simply fails that check.
 */
#include "input/input_kind.h"

#include <string.h>

namespace aptx_host {

Container sniff_container(const uint8_t *d, size_t n) {
    auto starts = [&](const char *magic, size_t at = 0) {
        const size_t len = strlen(magic);
        return n >= at + len && memcmp(d + at, magic, len) == 0;
    };
    if (starts("btsnoop")) return Container::btsnoop;
    if (n >= 4) {
        // Put together byte by byte, so the result does not depend on the host's byte order: a
        // file starting d4 c3 b2 a1 reads as 0xd4c3b2a1 everywhere.
        const uint32_t be =
            uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
        // Microsecond and nanosecond pcap, in either byte order.
        if (be == 0xa1b2c3d4 || be == 0xd4c3b2a1 || be == 0xa1b23c4d || be == 0x4d3cb2a1)
            return Container::pcap;
        if (be == 0x0a0d0d0a) return Container::pcapng;
    }
    // The form name follows the tag and a four-byte size, so a WAV needs 12 bytes to be known; a
    // shorter one counts as plain RIFF.
    if (starts("RIFF")) return starts("WAVE", 8) ? Container::wav : Container::riff;
    if (starts("ID3")) return Container::mp3;
    if (starts("fLaC")) return Container::flac;
    if (starts("OggS")) return Container::ogg;
    return Container::none;
}

const char *container_description(Container kind) {
    switch (kind) {
    case Container::btsnoop:
        return "a btsnoop capture";
    case Container::pcap:
        return "a pcap capture";
    case Container::pcapng:
        return "a pcapng capture";
    case Container::wav:
        return "a WAV file";
    case Container::riff:
        return "a RIFF file";
    case Container::mp3:
        return "an MP3 file";
    case Container::flac:
        return "a FLAC file";
    case Container::ogg:
        return "an Ogg file";
    case Container::none:
        break;
    }
    return "raw data";
}

} // namespace aptx_host
