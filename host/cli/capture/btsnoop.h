// Reading btsnoop capture files: Android's btsnoop_hci.log (datalink 1002, HCI UART/H4) and the
// Linux monitor format that btmon -w writes (datalink 2001).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/byte_window.h"
#include "capture/capture_error.h"

namespace aptx_host {

enum class HciType : uint8_t { command, acl, sco, event, other };

struct HciRecord {
    uint64_t number = 0;       // 1-based record number
    uint64_t offset = 0;       // file offset of the record header
    bool received = false;     // controller to host
    uint64_t timestamp_us = 0; // microseconds since the Unix epoch
    uint16_t adapter = 0;      // controller index (datalink 2001), else 0
    uint32_t interface_id = 0; // pcapng interface ID, else 0
    HciType type = HciType::other;
    uint16_t monitor_opcode = 0;   // datalink 2001 and pcap's Linux monitor only
    bool from_monitor = false;     // monitor_opcode was read
    bool direction_known = true;   // false where the capture does not record it
    const uint8_t *data = nullptr; // the HCI packet without the H4 indicator
    size_t size = 0;
    // What the packet held before the capture cut it (a snap length, a filtered log): more than
    // `size` only where the record says so.
    size_t original_size = 0;
};

// Records that a reader passed over unread, as packets of an interface that is not Bluetooth.
struct PassedOver {
    uint64_t count = 0, first_record = 0;
    std::string link_types; // "1 (EN10MB), 113 (LINUX_SLL)"
};

// Where a reader went past bytes that were no record: a stretch of damage, skipped to the next
// record that parses, or the header of a second file that starts a new part (two files joined
// with `cat`).
struct ReadDamage {
    uint64_t from = 0, to = 0; // byte offsets: [from, to)
    uint64_t next_record = 0;  // the number of the record read after it
    bool second_file = false;  // a file header, not damage
    std::string why;           // what was wrong at `from`
};

// A capture file read as HCI records, one after the other.
class HciRecordSource {
  public:
    virtual ~HciRecordSource() = default;
    // The next record; false at the end, or with `failure` filled when the file ends inside a
    // record (the records before it stay good). The record's bytes stay valid until the next call.
    virtual bool next(HciRecord &record, CaptureError &failure) = 0;
    virtual uint64_t records() const = 0;
    virtual std::string description() const = 0; // "btsnoop datalink 1002"
    virtual PassedOver passed_over() const { return {}; }
    virtual std::vector<ReadDamage> damaged() const { return {}; }
};

// The HCI packet type of an H4 packet indicator byte.
HciType h4_type(uint8_t indicator);
// The type and direction that a Linux monitor opcode gives a record.
void take_monitor_opcode(uint16_t opcode, HciRecord &record);

class BtsnoopReader : public HciRecordSource {
  public:
    static constexpr uint32_t kH4 = 1002;
    static constexpr uint32_t kMonitor = 2001;
    // How far past a candidate record's start a resync looks to tell whether it parses: the
    // candidate and the record after it, each as large as a btsnoop record can be (see
    // resync()), and the byte that tells whether the file ends there.
    static constexpr size_t kLookAhead = 2 * (24 + (1u << 20)) + 1;

    BtsnoopReader() = default;
    BtsnoopReader(const BtsnoopReader &) = delete;
    BtsnoopReader &operator=(const BtsnoopReader &) = delete;
    ~BtsnoopReader() override;

    // Checks the file header; false with `failure` filled when this is no btsnoop file we read.
    // `bytes` are read a block at a time as the records are, and must outlive the reader.
    bool open(CaptureBytes &bytes, CaptureError &failure);
    // The same, over bytes in memory.
    bool open(const uint8_t *data, size_t size, CaptureError &failure);
    // A record whose lengths cannot be right is skipped by finding the next record that parses
    // (two in a row, or one that ends the file); a second file header starts a new part. Each
    // is in damaged(). Only where nothing after it parses does the reading stop with `failure`.
    bool next(HciRecord &record, CaptureError &failure) override;

    uint32_t datalink() const { return datalink_; }
    uint64_t records() const override { return number_; }
    std::string description() const override;
    // Once the file is read to its end: a damaged length's words say where the file ends.
    std::vector<ReadDamage> damaged() const override;
    // What the reader holds of the file at most, whatever its length.
    size_t window_capacity() const { return window_ ? window_->capacity() : 0; }

  private:
    // A record that claims more than any holds: whether the file also ends before it is known
    // only once it has been read to its end.
    struct Claim {
        size_t damage = 0; // its entry in damaged_
        uint64_t at = 0, number = 0;
        uint32_t included = 0;
    };

    bool plausible(uint64_t at);
    bool file_header(uint64_t at);
    bool resync(const std::string &why);
    uint64_t after(uint64_t at) const; // the offset after the record at `at`
    std::string claim(const Claim &c) const;
    bool stop(CaptureError &failure, const std::string &why);
    bool take(HciRecord &record);

    std::unique_ptr<MemoryCaptureBytes> memory_;
    std::unique_ptr<ByteWindow> window_;
    uint64_t at_ = 0;
    bool stopped_ = false;
    uint32_t datalink_ = 0;
    uint64_t number_ = 0;
    uint64_t last_time_ = 0; // the last good record's raw timestamp
    std::vector<ReadDamage> damaged_;
    std::vector<Claim> claims_;
};

// Whether the bytes start like a btsnoop file.
bool looks_like_btsnoop(const uint8_t *data, size_t size);

} // namespace aptx_host
