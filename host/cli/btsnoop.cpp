/*
 * Walks a btsnoop capture held in memory, without copying packet bytes. open checks the file
 * header and sets the position to the first record; each next call then checks one record's
 * bounds, fills an HciRecord and steps past it. The record's data points into the caller's buffer,
 * which must outlive both reader and records. The two datalinks differ only in where packet type
 * and direction come from.
 */
#include "btsnoop.h"

#include <string.h>

namespace aptx_host {
namespace {

constexpr uint8_t kMagic[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
constexpr size_t kFileHeader = 16;
constexpr size_t kRecordHeader = 24;
// btsnoop counts microseconds from midnight, January 1st of year 0 (proleptic Gregorian).
constexpr uint64_t kEpochOffsetUs = 0x00dcddb30f2f8000ull;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

std::string at_record(uint64_t number, uint64_t offset) {
    return "record " + std::to_string(number) + " at offset " + std::to_string(offset);
}

} // namespace

bool looks_like_btsnoop(const uint8_t *data, size_t size) {
    return size >= sizeof kMagic && memcmp(data, kMagic, sizeof kMagic) == 0;
}

bool BtsnoopReader::open(const uint8_t *data, size_t size, std::string &error) {
    if (!looks_like_btsnoop(data, size)) {
        error = "not a btsnoop capture (wrong magic)";
        return false;
    }
    if (size < kFileHeader) {
        error = "truncated btsnoop header (" + std::to_string(size) + " of 16 bytes)";
        return false;
    }
    const uint32_t version = be32(data + 8);
    datalink_ = be32(data + 12);
    if (version != 1) {
        error = "btsnoop version " + std::to_string(version) + " is not supported (only 1)";
        return false;
    }
    if (datalink_ != kH4 && datalink_ != kMonitor) {
        error = "unknown btsnoop datalink " + std::to_string(datalink_) +
                " (supported: 1002 HCI UART, 2001 Linux monitor)";
        return false;
    }
    // The position is set only once the header has passed, so call next after a successful open.
    data_ = data;
    size_ = size;
    at_ = kFileHeader;
    number_ = 0;
    return true;
}

// False means the end or a truncated record; error, cleared on entry, tells them apart.
bool BtsnoopReader::next(HciRecord &r, std::string &error) {
    error.clear();
    if (at_ >= size_) return false;
    const uint64_t number = number_ + 1;
    if (size_ - at_ < kRecordHeader) {
        error = "truncated: " + at_record(number, at_) + " has " + std::to_string(size_ - at_) +
                " of its 24 header bytes";
        // Moving to the end makes a further call return false with an empty error, so the
        // truncation is reported once.
        at_ = size_;
        return false;
    }
    const uint8_t *h = data_ + at_;
    const uint32_t included = be32(h + 4);
    const uint32_t flags = be32(h + 8);
    // The header check above keeps this subtraction from wrapping, and comparing against the
    // remainder avoids adding an untested length to the offset.
    if (included > size_ - at_ - kRecordHeader) {
        error = "truncated: " + at_record(number, at_) + " claims " + std::to_string(included) +
                " bytes, but the file ends after " + std::to_string(size_ - at_ - kRecordHeader);
        at_ = size_;
        return false;
    }
    r = HciRecord{};
    r.number = number;
    r.offset = at_;
    const uint64_t ts = be64(h + 16);
    // Times before 1970 become 0 instead of wrapping to a huge unsigned value.
    r.timestamp_us = ts > kEpochOffsetUs ? ts - kEpochOffsetUs : 0;
    const uint8_t *body = h + kRecordHeader;
    if (datalink_ == kH4) {
        r.received = flags & 1;
        // An empty H4 record has no indicator byte to read: it keeps type other, null data and
        // size 0, yet still counts as a record.
        if (included >= 1) {
            switch (body[0]) {
            case 0x01:
                r.type = HciType::command;
                break;
            case 0x02:
                r.type = HciType::acl;
                break;
            case 0x03:
                r.type = HciType::sco;
                break;
            case 0x04:
                r.type = HciType::event;
                break;
            default:
                r.type = HciType::other;
                break;
            }
            r.data = body + 1;
            r.size = included - 1;
        }
    } else {
        // Flags hold two fields here: 0x00010005 gives adapter 1 and opcode 5, a received ACL
        // packet.
        r.adapter = uint16_t(flags >> 16);
        r.monitor_opcode = uint16_t(flags);
        r.data = body;
        r.size = included;
        switch (r.monitor_opcode) {
        case 2:
            r.type = HciType::command;
            break;
        case 3:
            r.type = HciType::event;
            r.received = true;
            break;
        case 4:
            r.type = HciType::acl;
            break;
        case 5:
            r.type = HciType::acl;
            r.received = true;
            break;
        case 6:
            r.type = HciType::sco;
            break;
        case 7:
            r.type = HciType::sco;
            r.received = true;
            break;
        default:
            r.type = HciType::other;
            break;
        }
    }
    // Cannot pass size_, since both parts were checked against what remains. Number and position
    // move on only here, so records() counts whole records.
    at_ += kRecordHeader + included;
    number_ = number;
    return true;
}

} // namespace aptx_host
