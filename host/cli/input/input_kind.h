// What an input is, from its first bytes: a container that we can name, or codeword groups that
// keep to the aptX parity cycle. Pure functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace aptx_host {

enum class Container { none, btsnoop, pcap, pcapng, wav, riff, mp3, flac, ogg };

Container sniff_container(const uint8_t *data, size_t size);
const char *container_description(Container kind); // "a WAV file"

// Of `data` read as codeword groups, the share that sits in an 8-group cycle of the parity marks:
// each marked group whose next mark follows exactly 8 groups later counts for its 8 groups. A
// clean stream scores 1 (less its last cycle), one with a lost stretch loses about a cycle there.
double cycle_share(const uint8_t *data, size_t size, bool hd);

// Random bytes score about 1/64 by chance (a mark on half the groups, and for one mark in 256
// the next exactly 8 on, worth 8 groups), a constant byte or silence 0, and a stream damaged badly
// enough to score below one half would decode to little anyway: half tells them apart safely.
inline constexpr double kMinCycleShare = 0.5;
// Below this many groups nothing is judged: too few cycles to tell.
inline constexpr size_t kMinGroupsToJudge = 64;

} // namespace aptx_host
