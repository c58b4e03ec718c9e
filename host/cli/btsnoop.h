// Reading btsnoop capture files: Android's btsnoop_hci.log (datalink 1002, HCI UART/H4) and the
// Linux monitor format that btmon -w writes (datalink 2001).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace aptx_host {

enum class HciType : uint8_t { command, acl, sco, event, other };

struct HciRecord {
    uint64_t number = 0;       // 1-based record number
    uint64_t offset = 0;       // file offset of the record header
    bool received = false;     // controller to host
    uint64_t timestamp_us = 0; // microseconds since the Unix epoch
    uint16_t adapter = 0;      // controller index (datalink 2001), else 0
    HciType type = HciType::other;
    uint16_t monitor_opcode = 0;   // datalink 2001 only
    const uint8_t *data = nullptr; // the HCI packet without the H4 indicator
    size_t size = 0;
};

class BtsnoopReader {
  public:
    static constexpr uint32_t kH4 = 1002;
    static constexpr uint32_t kMonitor = 2001;

    // Checks the file header; false with `error` set when this is no btsnoop file we read.
    bool open(const uint8_t *data, size_t size, std::string &error);
    // The next record; false at the end, or with `error` set when the file ends inside a record.
    bool next(HciRecord &record, std::string &error);

    uint32_t datalink() const { return datalink_; }
    uint64_t records() const { return number_; }

  private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0, at_ = 0;
    uint32_t datalink_ = 0;
    uint64_t number_ = 0;
};

// Whether the bytes start like a btsnoop file.
bool looks_like_btsnoop(const uint8_t *data, size_t size);

} // namespace aptx_host
