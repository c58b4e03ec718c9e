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

BtsnoopReader::~BtsnoopReader() = default;

bool BtsnoopReader::open(const uint8_t *data, size_t size, CaptureError &failure) {
    memory_ = std::make_unique<MemoryCaptureBytes>(data, size);
    return open(*memory_, failure);
}

bool BtsnoopReader::open(CaptureBytes &bytes, CaptureError &failure) {
    window_ = std::make_unique<ByteWindow>(bytes);
    const size_t size = window_->have(0, kFileHeader);
    const uint8_t *data = window_->data(0);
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
    at_ = kFileHeader;
    number_ = 0;
    return true;
}

bool BtsnoopReader::file_header(uint64_t at) {
    if (window_->have(at, kFileHeader) < kFileHeader) return false;
    const uint8_t *h = window_->data(at);
    if (memcmp(h, kMagic, sizeof kMagic) != 0) return false;
    const uint32_t link = be32(h + 12);
    return be32(h + 8) == 1 && (link == kH4 || link == kMonitor);
}

// The record's header must be held.
uint64_t BtsnoopReader::after(uint64_t at) const {
    return at + kRecordHeader + be32(window_->data(at) + 4);
}

// Whether a record header at `at` can be right: its lengths fit the file and each other, its
// flags are ones the datalink has, and (when found past damage) its time is near the last one's.
// It looks no further than kLookAhead past `at`.
bool BtsnoopReader::plausible(uint64_t at) {
    if (window_->have(at, kRecordHeader) < kRecordHeader) return false;
    const uint8_t *h = window_->data(at);
    const uint32_t original = be32(h), included = be32(h + 4), flags = be32(h + 8);
    if (included > original || original > kMaxRecordBytes) return false;
    const uint64_t ts = be64(h + 16);
    if (last_time_ != 0 && (ts + kResyncWindowUs < last_time_ || ts > last_time_ + kResyncWindowUs))
        return false;
    if (window_->have(at, kRecordHeader + included) < kRecordHeader + included) return false;
    h = window_->data(at);
    if (datalink_ == kH4) return flags <= 3 && included >= 1 && h4_type(h[24]) != HciType::other;
    const uint16_t index = uint16_t(flags >> 16);
    return (flags & 0xffff) <= 0x20 && (index <= 0xff || index == 0xffff);
}

// Past a record that cannot be right: on to the next offset where a second file starts, or a
// record parses that is followed by another (or ends the file). Only the candidate, its record
// and the header after it are held, so the scan holds kLookAhead bytes however far it goes.
bool BtsnoopReader::resync(const std::string &why) {
    for (uint64_t p = at_ + 1; window_->have(p, kRecordHeader) == kRecordHeader; ++p) {
        window_->let_go(p);
        const bool header = file_header(p);
        if (!header && !plausible(p)) continue;
        if (!header) {
            const uint64_t next = after(p);
            const bool ends_file = window_->have(next, 1) == 0;
            if (!ends_file && !plausible(next) && !file_header(next)) continue;
        }
        damaged_.push_back({at_, p, number_ + 1, false, why});
        at_ = p;
        return true;
    }
    return false;
}

std::string BtsnoopReader::claim(const Claim &c) const {
    const std::string claims =
        at_record(c.number, c.at) + " claims " + std::to_string(c.included) + " bytes";
    // Read to its end, the window knows where the file ends; before then, only how far it goes.
    const uint64_t rest = window_->end() - c.at - kRecordHeader;
    if (c.included > rest && window_->ended())
        return claims + ", but the file ends after " + std::to_string(rest);
    return claims + ", more than any record holds";
}

std::vector<ReadDamage> BtsnoopReader::damaged() const {
    std::vector<ReadDamage> out = damaged_;
    for (const Claim &c : claims_)
        out[c.damage].why = claim(c);
    return out;
}

bool BtsnoopReader::stop(CaptureError &failure, const std::string &why) {
    stopped_ = true; // the file ends inside this record, or nothing after it parses
    return capture_failure(failure, why);
}

bool BtsnoopReader::next(HciRecord &r, CaptureError &failure) {
    failure = CaptureError{};
    for (;;) {
        if (stopped_ || !window_) return false;
        window_->let_go(at_); // the record handed out last is done with
        if (window_->have(at_, 1) == 0) return false;
        if (file_header(at_)) { // two files joined: the second's records follow on
            datalink_ = be32(window_->data(at_) + 12);
            damaged_.push_back(
                {at_, at_ + kFileHeader, number_ + 1, true,
                 "a second btsnoop file (datalink " + std::to_string(datalink_) + ") starts"});
            at_ += kFileHeader;
            continue;
        }
        const uint64_t number = number_ + 1;
        const size_t head = window_->have(at_, kRecordHeader);
        if (head < kRecordHeader) {
            return stop(failure, "truncated: " + at_record(number, at_) + " has " +
                                     std::to_string(head) + " of its 24 header bytes");
        }
        const uint32_t included = be32(window_->data(at_) + 4);
        // Only a length that cannot be right sends the reader looking: a record's other fields
        // are the layers' to judge, and its time may jump anywhere.
        if (included <= kMaxRecordBytes) {
            const size_t held = window_->have(at_, kRecordHeader + included);
            if (held == kRecordHeader + included) break;
            const std::string why = at_record(number, at_) + " claims " + std::to_string(included) +
                                    " bytes, but the file ends after " +
                                    std::to_string(held - kRecordHeader);
            if (resync(why)) continue;
            return stop(failure, "truncated: " + why);
        }
        const Claim c{damaged_.size(), at_, number, included};
        if (resync("")) {
            claims_.push_back(c);
            continue;
        }
        // Read to its end now: the words are final.
        const std::string why = claim(c);
        const bool past_end = why.find("the file ends") != std::string::npos;
        return stop(failure, past_end ? "truncated: " + why
                                      : "damaged: " + why + ", and no record after it can be read");
    }
    return take(r);
}

// The record at at_, held whole: handed out, and the reader moved past it.
bool BtsnoopReader::take(HciRecord &r) {
    const uint8_t *h = window_->data(at_);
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
