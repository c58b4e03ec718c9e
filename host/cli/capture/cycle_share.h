// How well bytes read as codeword groups keep the aptX parity cycle: the one test that tells an
// aptX stream from anything else, for raw files and for a capture's channels alike. Pure.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace aptx_host {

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
