#include "capture/avdtp_look.h"

#include "capture/avdtp_ids.h"

namespace aptx_host {
namespace {

using namespace avdtp;

// A list of stream endpoints: each byte an SEID above the two reserved bits, which are 0.
bool seid_list(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if ((p[i] & 0x03) != 0 || p[i] >> 2 == 0) return false;
    }
    return n > 0;
}

// Service capabilities, [category 1 to 8][length][that many bytes], filling the body exactly.
bool capability_list(const uint8_t *p, size_t n) {
    size_t at = 0;
    while (at + 2 <= n && p[at] >= 1 && p[at] <= 8)
        at += 2 + size_t(p[at + 1]);
    return at == n && n > 0;
}

// Discover's answer: per endpoint its SEID and in-use bit, then media type and role, the
// reserved bits 0.
bool endpoint_list(const uint8_t *p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        if ((p[i] & 0x01) != 0 || p[i] >> 2 == 0 || (p[i + 1] & 0x07) != 0) return false;
    }
    return n >= 2 && n % 2 == 0;
}

// A single packet's body (after its two header bytes) as its signal and message type have it.
bool single_fits(uint8_t signal, uint8_t type, const uint8_t *body, size_t n) {
    if (type == kReject) return n >= 1 && n <= 2;
    if (type == kGeneralReject) return n == 0;
    switch (signal) {
    case kDiscover:
        return type == kCommand ? n == 0 : endpoint_list(body, n);
    case kGetCapabilities:
    case kGetAllCapabilities:
        return type == kCommand ? n == 1 && seid_list(body, 1) : capability_list(body, n);
    case kSetConfiguration:
        return type == kCommand ? n >= 4 && seid_list(body, 2) && capability_list(body + 2, n - 2)
                                : n == 0;
    case kReconfigure:
        return type == kCommand ? n >= 3 && seid_list(body, 1) && capability_list(body + 1, n - 1)
                                : n == 0;
    case kOpen:
    case kClose:
    case kAbort:
        return type == kCommand ? n == 1 && seid_list(body, 1) : n == 0;
    case kStart:
    case kSuspend:
        return type == kCommand ? seid_list(body, n) : n == 0;
    default: // the rest: Get Configuration, Security Control, Delay Report...
        return signal >= 0x04 && signal <= 0x0d && n <= 16;
    }
}

} // namespace

AvdtpLook avdtp_look(const uint8_t *p, size_t n) {
    if (n < 1) return AvdtpLook::no;
    const uint8_t packet_type = p[0] >> 2 & 3, type = p[0] & 3;
    if (packet_type >= 2) return AvdtpLook::maybe;
    if (packet_type == 1) { // start: packets, signal, then as much as the MTU holds; weak alone
        const bool ok = n >= 3 && p[1] >= 2 && (p[2] & 0xc0) == 0 && p[2] >= 1 && p[2] <= 0x0d;
        return ok ? AvdtpLook::maybe : AvdtpLook::no;
    }
    if (n < 2 || (p[1] & 0xc0) != 0 || p[1] < 1 || p[1] > 0x0d) return AvdtpLook::no;
    return single_fits(p[1], type, p + 2, n - 2) ? AvdtpLook::yes : AvdtpLook::no;
}

} // namespace aptx_host
