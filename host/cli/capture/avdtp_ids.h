// AVDTP signal identifiers and message types, as the signalling carries them.
#pragma once

#include <stdint.h>

namespace aptx_host::avdtp {

enum Signal : uint8_t {
    kDiscover = 0x01,
    kGetCapabilities = 0x02,
    kSetConfiguration = 0x03,
    kReconfigure = 0x05,
    kOpen = 0x06,
    kStart = 0x07,
    kClose = 0x08,
    kSuspend = 0x09,
    kAbort = 0x0a,
    kGetAllCapabilities = 0x0c,
};

enum MessageType : uint8_t { kCommand = 0, kGeneralReject = 1, kAccept = 2, kReject = 3 };

} // namespace aptx_host::avdtp
