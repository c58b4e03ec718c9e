#include "capture/btsnoop.h"

#include <string.h>

namespace aptx_host {
namespace {

constexpr uint8_t kMagic[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
constexpr size_t kFileHeader = 16;
constexpr size_t kRecordHeader = 24;
// btsnoop counts microseconds from midnight, January 1st of year 0 (proleptic Gregorian).
constexpr uint64_t kEpochOffsetUs = 0x00dcddb30f2f8000ull;
// No record holds more: the largest HCI packet is an ACL one of 4 + 65535 bytes, and a monitor
// record's notes and logs are far smaller.
constexpr uint32_t kMaxRecordBytes = 1u << 20;
// A record found past damage keeps to the clock of the records before it, within a day.
constexpr uint64_t kResyncWindowUs = 86400ull * 1000000;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

std::string at_record(uint64_t number, uint64_t offset) {
    return "record " + std::to_string(number) + " at offset " + std::to_string(offset);
}

} // namespace

HciType h4_type(uint8_t indicator) {
    switch (indicator) {
    case 0x01:
        return HciType::command;
    case 0x02:
        return HciType::acl;
    case 0x03:
        return HciType::sco;
    case 0x04:
        return HciType::event;
    default:
        return HciType::other;
    }
}

void take_monitor_opcode(uint16_t opcode, HciRecord &r) {
    r.monitor_opcode = opcode;
    r.from_monitor = true;
    // Commands 2, events 3, ACL 4 and 5, SCO 6 and 7: the odd ones from the controller.
    const HciType types[] = {HciType::command, HciType::event, HciType::acl,
                             HciType::acl,     HciType::sco,   HciType::sco};
    r.type = opcode >= 2 && opcode <= 7 ? types[opcode - 2] : HciType::other;
    r.received = opcode == 3 || opcode == 5 || opcode == 7;
}

std::string BtsnoopReader::description() const {
    return "btsnoop datalink " + std::to_string(datalink_);
}

bool looks_like_btsnoop(const uint8_t *data, size_t size) {
    return size >= sizeof kMagic && memcmp(data, kMagic, sizeof kMagic) == 0;
}

bool BtsnoopReader::open(const uint8_t *data, size_t size, CaptureError &failure) {
    if (!looks_like_btsnoop(data, size)) {
        return capture_failure(failure, "not a btsnoop capture (wrong magic)");
    }
    if (size < kFileHeader) {
        return capture_failure(failure, "truncated btsnoop header (" + std::to_string(size) +
                                            " of 16 bytes)");
    }
    const uint32_t version = be32(data + 8);
    datalink_ = be32(data + 12);
    if (version != 1) {
        return capture_failure(failure, "btsnoop version " + std::to_string(version) +
                                            " is not supported (only 1)");
    }
    if (datalink_ != kH4 && datalink_ != kMonitor) {
        return capture_failure(failure, "unknown btsnoop datalink " + std::to_string(datalink_) +
                                            " (supported: 1002 HCI UART, 2001 Linux monitor)");
    }
    data_ = data;
    size_ = size;
    at_ = kFileHeader;
    number_ = 0;
    return true;
}

bool BtsnoopReader::file_header(size_t at) const {
    if (size_ - at < kFileHeader || memcmp(data_ + at, kMagic, sizeof kMagic) != 0) return false;
    const uint32_t link = be32(data_ + at + 12);
    return be32(data_ + at + 8) == 1 && (link == kH4 || link == kMonitor);
}

size_t BtsnoopReader::after(size_t at) const { return at + kRecordHeader + be32(data_ + at + 4); }

// Whether a record header at `at` can be right: its lengths fit the file and each other, its
// flags are ones the datalink has, and (when found past damage) its time is near the last one's.
bool BtsnoopReader::plausible(size_t at) const {
    if (size_ - at < kRecordHeader) return false;
    const uint8_t *h = data_ + at;
    const uint32_t original = be32(h), included = be32(h + 4), flags = be32(h + 8);
    if (included > size_ - at - kRecordHeader || included > original || original > kMaxRecordBytes)
        return false;
    const uint64_t ts = be64(h + 16);
    if (last_time_ != 0 && (ts + kResyncWindowUs < last_time_ || ts > last_time_ + kResyncWindowUs))
        return false;
    if (datalink_ == kH4) return flags <= 3 && included >= 1 && h4_type(h[24]) != HciType::other;
    const uint16_t index = uint16_t(flags >> 16);
    return (flags & 0xffff) <= 0x20 && (index <= 0xff || index == 0xffff);
}

// Past a record that cannot be right: on to the next offset where a second file starts, or a
// record parses that is followed by another (or ends the file).
bool BtsnoopReader::resync(const std::string &why) {
    for (size_t p = at_ + 1; p + kRecordHeader <= size_; ++p) {
        const bool header = file_header(p);
        if (!header && !plausible(p)) continue;
        if (!header) {
            const size_t next = after(p);
            if (next != size_ && !plausible(next) && !file_header(next)) continue;
        }
        damaged_.push_back({at_, p, number_ + 1, false, why});
        at_ = p;
        return true;
    }
    return false;
}

bool BtsnoopReader::next(HciRecord &r, CaptureError &failure) {
    failure = CaptureError{};
    for (;;) {
        if (at_ >= size_) return false;
        if (file_header(at_)) { // two files joined: the second's records follow on
            datalink_ = be32(data_ + at_ + 12);
            damaged_.push_back(
                {at_, at_ + kFileHeader, number_ + 1, true,
                 "a second btsnoop file (datalink " + std::to_string(datalink_) + ") starts"});
            at_ += kFileHeader;
            continue;
        }
        const uint64_t number = number_ + 1;
        if (size_ - at_ < kRecordHeader) {
            const std::string why = "truncated: " + at_record(number, at_) + " has " +
                                    std::to_string(size_ - at_) + " of its 24 header bytes";
            at_ = size_; // the file ends inside this record
            return capture_failure(failure, why);
        }
        const uint32_t included = be32(data_ + at_ + 4);
        const bool past_end = included > size_ - at_ - kRecordHeader;
        // Only a length that cannot be right sends the reader looking: a record's other fields
        // are the layers' to judge, and its time may jump anywhere.
        if (!past_end && included <= kMaxRecordBytes) break;
        const std::string claims =
            at_record(number, at_) + " claims " + std::to_string(included) + " bytes";
        const std::string why = past_end ? claims + ", but the file ends after " +
                                               std::to_string(size_ - at_ - kRecordHeader)
                                         : claims + ", more than any record holds";
        if (resync(why)) continue;
        at_ = size_;
        return capture_failure(failure, past_end ? "truncated: " + why
                                                 : "damaged: " + why +
                                                       ", and no record after it "
                                                       "can be read");
    }
    const uint8_t *h = data_ + at_;
    const uint32_t original = be32(h), included = be32(h + 4);
    const uint32_t flags = be32(h + 8);
    const uint64_t number = number_ + 1;
    r = HciRecord{};
    r.number = number;
    r.offset = at_;
    const uint64_t ts = be64(h + 16);
    last_time_ = ts;
    r.timestamp_us = ts > kEpochOffsetUs ? ts - kEpochOffsetUs : 0;
    const uint8_t *body = h + kRecordHeader;
    if (datalink_ == kH4) {
        r.received = flags & 1;
        if (included >= 1) {
            r.type = h4_type(body[0]);
            r.data = body + 1;
            r.size = included - 1;
        }
    } else {
        r.adapter = uint16_t(flags >> 16);
        r.data = body;
        r.size = included;
        take_monitor_opcode(uint16_t(flags), r);
    }
    // Both lengths count the H4 indicator where there is one.
    const size_t header = included - r.size;
    r.original_size = original > header ? original - header : 0;
    at_ += kRecordHeader + included;
    number_ = number;
    return true;
}

} // namespace aptx_host
