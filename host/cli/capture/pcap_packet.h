// One packet as a pcap record or a pcapng packet block gives it, before its link type is read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "capture/capture_bytes.h"

namespace aptx_host {

struct PcapPacket {
    uint64_t offset = 0;       // of its record or block in the file
    uint32_t interface_id = 0; // pcapng's, counted over every section; 0 in pcap
    uint32_t link_type = 0;
    uint64_t timestamp_us = 0; // since the Unix epoch
    const uint8_t *data = nullptr;
    uint32_t captured = 0, original = 0;
};

enum class PacketRead { packet, end, damaged };

// A block larger than this is damage: no capture of HCI traffic holds one (a Bluetooth packet
// is at most some 64 KiB), and it bounds what one record may make the reader hold.
constexpr uint32_t kMaxCaptureBlock = 16u << 20;

// The bytes of one record or block, read from the capture in pieces; the last block read stays
// here until the next one starts.
class CaptureBlock {
  public:
    explicit CaptureBlock(CaptureBytes &bytes) : bytes_(bytes) {}
    // A new block starts where the last one ended.
    void start() {
        offset_ += block_.size();
        block_.clear();
    }
    // Reads the block on to `size` bytes in all; false when the capture ends first.
    bool fill(size_t size) {
        const size_t had = block_.size();
        if (size <= had) return true;
        block_.resize(size);
        const size_t got = bytes_.read(block_.data() + had, size - had);
        block_.resize(had + got);
        return block_.size() == size;
    }
    const uint8_t *data() const { return block_.data(); }
    size_t size() const { return block_.size(); }
    uint64_t offset() const { return offset_; } // of the block's first byte in the capture

  private:
    CaptureBytes &bytes_;
    std::vector<uint8_t> block_;
    uint64_t offset_ = 0;
};

// How a block that ends early is named: "at offset 40 claims 96 bytes, but the file ends after 20".
inline std::string cut_block(const char *what, uint64_t offset, uint64_t claimed, size_t got) {
    return std::string("truncated: ") + what + " at offset " + std::to_string(offset) + " claims " +
           std::to_string(claimed) + " bytes, but the file ends after " + std::to_string(got);
}

} // namespace aptx_host
