// A btsnoop capture read as a stream: however long it is, and however far a resync has to look
// past damage, the reader holds no more of it than its look-ahead window.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "capture/btsnoop.h"
#include "capture/capture_bytes.h"

namespace {

using aptx_host::BtsnoopReader;
using aptx_host::HciRecord;

constexpr size_t kFileHeader = 16, kRecordHeader = 24;
// btsnoop's time of 2026-01-01, microseconds from year 0.
constexpr uint64_t kStart = 0x00dcddb30f2f8000ull + 1767225600ull * 1000000u;

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

// A btsnoop file (datalink 1002) made as it is read, never held: `before` ACL records of
// `body` bytes each, then `garbage` bytes that parse as nothing (0xff: every length too large),
// then `after` more records. The truth of each offset is this layout.
class MadeCapture : public aptx_host::CaptureBytes {
  public:
    MadeCapture(size_t before, size_t garbage, size_t after, uint32_t body)
        : before_(before), garbage_(garbage), after_(after), body_(body) {}
    uint64_t record_bytes() const { return kRecordHeader + body_; }
    uint64_t garbage_at() const { return kFileHeader + before_ * record_bytes(); }
    uint64_t size() const { return garbage_at() + garbage_ + after_ * record_bytes(); }

    size_t read(uint8_t *out, size_t n) override {
        size_t done = 0;
        while (done < n && at_ < size()) {
            if (pending_at_ == pending_.size()) make_next();
            const size_t take = std::min(n - done, pending_.size() - pending_at_);
            memcpy(out + done, pending_.data() + pending_at_, take);
            pending_at_ += take;
            done += take;
            at_ += take;
        }
        return done;
    }

  private:
    // The next piece of the file: its header, a record, or the garbage.
    void make_next() {
        pending_at_ = 0;
        if (at_ == 0) {
            pending_.assign({'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xea});
        } else if (at_ == garbage_at() && garbage_ > 0) {
            pending_.assign(garbage_, 0xff);
        } else {
            pending_.assign(record_bytes(), 0x5a);
            put32(&pending_[0], body_); // original length
            put32(&pending_[4], body_); // included length
            put32(&pending_[8], 0);     // flags: sent, data
            put32(&pending_[12], 0);    // cumulative drops
            const uint64_t ts = kStart + 1000 * records_++;
            put32(&pending_[16], uint32_t(ts >> 32)); // timestamp, high word
            put32(&pending_[20], uint32_t(ts));       // and low word
            pending_[24] = 0x02;                      // H4: ACL data
        }
    }

    size_t before_, garbage_, after_;
    uint32_t body_;
    uint64_t at_ = 0, records_ = 0;
    std::vector<uint8_t> pending_;
    size_t pending_at_ = 0;
};

// Every record read to the end, as the decode reads them.
uint64_t read_all(BtsnoopReader &reader, aptx_host::CaptureError &failure) {
    HciRecord record;
    uint64_t records = 0;
    while (reader.next(record, failure))
        ++records;
    return records;
}

struct Row {
    const char *what;
    size_t before, garbage, after;
    uint32_t body;
};

class BtsnoopWindow : public ::testing::TestWithParam<Row> {};

// Far more bytes go through than the window holds: the window's size is the look-ahead's, read
// in 64 KiB blocks, and not the file's.
TEST_P(BtsnoopWindow, HoldsNoMoreThanItsLookAheadHoweverLongTheFile) {
    const Row &row = GetParam();
    MadeCapture bytes(row.before, row.garbage, row.after, row.body);
    ASSERT_GT(bytes.size(), 8u * BtsnoopReader::kLookAhead);
    BtsnoopReader reader;
    aptx_host::CaptureError failure;
    ASSERT_TRUE(reader.open(bytes, failure)) << failure.message;
    EXPECT_EQ(read_all(reader, failure), row.before + row.after);
    EXPECT_FALSE(failure.failed) << failure.message;
    EXPECT_LE(reader.window_capacity(), BtsnoopReader::kLookAhead + 2 * (64u << 10));
    const std::vector<aptx_host::ReadDamage> damaged = reader.damaged();
    ASSERT_EQ(damaged.size(), row.garbage > 0 ? 1u : 0u);
    if (row.garbage == 0) return;
    EXPECT_EQ(damaged[0].from, bytes.garbage_at());
    EXPECT_EQ(damaged[0].to, bytes.garbage_at() + row.garbage);
    EXPECT_EQ(damaged[0].next_record, row.before + 1);
    // 0xffffffff, past the end of the file: said once the reader knows where the file ends.
    const uint64_t rest = bytes.size() - bytes.garbage_at() - kRecordHeader;
    EXPECT_EQ(damaged[0].why, "record " + std::to_string(row.before + 1) + " at offset " +
                                  std::to_string(bytes.garbage_at()) +
                                  " claims 4294967295 bytes, but the file ends after " +
                                  std::to_string(rest));
}

const Row kRows[] = {
    {"short records", 600000, 0, 0, 40},
    {"the largest records", 40, 0, 0, 1u << 20},
    // The resync looks at each offset of the garbage for a record that parses.
    {"a long stretch of damage", 1000, 17u << 20, 1000, 300},
    {"damage between the largest records", 12, 3u << 20, 12, 1u << 20},
};

INSTANTIATE_TEST_SUITE_P(Captures, BtsnoopWindow, ::testing::ValuesIn(kRows), [](const auto &info) {
    std::string name = info.param.what;
    for (char &c : name)
        if (!isalnum(uint8_t(c))) c = '_';
    return name;
});

} // namespace
