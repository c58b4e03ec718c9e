// The L2CAP channel IDs and PSM that the capture reader follows.
#pragma once

#include <stdint.h>

namespace aptx_host {

inline constexpr uint16_t kSignallingCid = 0x0001;
inline constexpr uint16_t kAvdtpPsm = 0x0019;
// Below this the CIDs are fixed channels (signalling, connectionless, LE): never media.
inline constexpr uint16_t kFirstDynamicCid = 0x0040;

} // namespace aptx_host
