// The pcap and pcapng reader on what no tool writes: damaged and cut files, absurd block
// lengths, interfaces that are not Bluetooth; and its timestamps in every resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/pcap_reader.h"
#include "capture/pcapng_file.h"
#include "pcapng_writer.h"

namespace {

using namespace testing_aptx;
using Bytes = std::vector<uint8_t>;
using aptx_host::TimestampResolution;

struct MicrosecondCase {
    uint64_t units;
    TimestampResolution resolution;
    int64_t offset_s;
    uint64_t us;
};

const MicrosecondCase kMicroseconds[] = {
    {1765000000123456789ull, {false, 9}, 0, 1765000000123456ull}, // nanoseconds, truncated
    {1765000000123ull, {false, 3}, 0, 1765000000123000ull},       // milliseconds
    {1765000000123456ull, {false, 6}, 0, 1765000000123456ull},    // the default
    {15000000000000000000ull, {false, 19}, 0, 1500000ull},        // 10^-19 s: 1.5 s
    {(5ull << 20) + (1ull << 19), {true, 20}, 0, 5500000ull},     // 2^-20 s: 5.5 s
    {(1ull << 62) + (1ull << 61), {true, 63}, 0, 750000ull},      // 2^-63 s: 0.75 s
    {1, {false, 6}, 3600, 3600000001ull},                         // an hour's if_tsoffset
    {5000000, {false, 6}, -3, 2000000ull},                        // a negative one
    {5000000, {false, 6}, -6, 0},                                 // before the epoch: 0
};

TEST(PcapngTimestamps, CountMicrosecondsInEveryResolution) {
    for (const MicrosecondCase &c : kMicroseconds) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(aptx_host::pcapng_microseconds(c.units, c.resolution, c.offset_s), c.us);
    }
}

// One H4 packet with its direction word: an HCI Reset command, sent.
const Bytes kReset = {0, 0, 0, 0, 0x01, 0x03, 0x0c, 0x00};

// A little pcapng: a section, one interface of `link_type`, three packets.
Bytes three_packets(uint16_t link_type = 201) {
    PcapngWriter w;
    w.section(false);
    w.interface(link_type);
    for (uint64_t i = 0; i < 3; ++i)
        w.enhanced(0, 1000000 * (i + 1), kReset);
    return w.bytes();
}

struct Outcome {
    bool opened;
    uint64_t records;
    std::string message; // the open's or the last read's failure
};

Outcome read_all(const Bytes &b) {
    aptx_host::PcapReader reader;
    aptx_host::CaptureError failure;
    if (!reader.open(b.data(), b.size(), failure)) return {false, 0, failure.message};
    aptx_host::HciRecord r;
    uint64_t records = 0;
    while (reader.next(r, failure))
        ++records;
    return {true, records, failure.message};
}

void put32(Bytes &b, size_t at, uint32_t v) { // little-endian, as three_packets() writes
    for (size_t i = 0; i < 4; ++i)
        b.at(at + i) = uint8_t(v >> (8 * i));
}

// Blocks of three_packets(): the section header 28 bytes, the interface 24 (with its end of
// options), each packet 40.
constexpr size_t kFirstPacket = 52, kPacketBlock = 40;

struct DamageCase {
    const char *name;
    Bytes bytes;
    uint64_t records; // read before the damage
    std::string message;
};

std::vector<DamageCase> damage_cases() {
    std::vector<DamageCase> out;
    Bytes b = three_packets();
    out.push_back({"cut inside the third block",
                   Bytes(b.begin(), b.begin() + long(kFirstPacket + 2 * kPacketBlock + 10)), 2,
                   "truncated or damaged after record 2: truncated: the block at offset 132 "
                   "claims 40 bytes, but the file ends after 10"});
    out.push_back({"cut inside the second block's header",
                   Bytes(b.begin(), b.begin() + long(kFirstPacket + kPacketBlock + 5)), 1,
                   "truncated or damaged after record 1: truncated: the block at offset 92 has 5 "
                   "of its 8 header bytes"});
    Bytes absurd = b;
    put32(absurd, kFirstPacket + kPacketBlock + 4, 0x7ffffff0);
    out.push_back({"a block length no block has", absurd, 1,
                   "truncated or damaged after record 1: the block at offset 92 claims "
                   "2147483632 bytes, which no pcapng block has"});
    Bytes unaligned = b;
    put32(unaligned, kFirstPacket + 4, 42);
    out.push_back({"a length that is no multiple of 4", unaligned, 0,
                   "truncated or damaged after record 0: the block at offset 52 claims 42 bytes, "
                   "which no pcapng block has"});
    Bytes ends = b;
    put32(ends, kFirstPacket + kPacketBlock - 4, 44);
    out.push_back({"another length at the block's end", ends, 0,
                   "truncated or damaged after record 0: the block at offset 52 ends with "
                   "another length than it starts with"});
    Bytes interface = b;
    put32(interface, kFirstPacket + kPacketBlock + 8, 1); // the one described is 0
    out.push_back({"a packet of an interface not described", interface, 1,
                   "truncated or damaged after record 1: the packet block at offset 92 names "
                   "interface 1, which its section does not describe"});
    Bytes captured = b;
    put32(captured, kFirstPacket + 20, 13); // more than the 8 bytes that the block holds
    out.push_back({"more captured than the block holds", captured, 0,
                   "truncated or damaged after record 0: the packet block at offset 52 claims "
                   "13 captured bytes in 8"});
    return out;
}

TEST(PcapReaderDamage, ReadsUpToTheDamageAndNamesIt) {
    for (const DamageCase &c : damage_cases()) {
        SCOPED_TRACE(c.name);
        const Outcome got = read_all(c.bytes);
        EXPECT_TRUE(got.opened) << got.message;
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.message, c.message);
    }
}

// Cut anywhere after its interface, a file gives the packets whole before the cut, and says it
// was cut unless the cut falls between blocks; cut before, it is refused.
TEST(PcapReaderDamage, ReadsEveryCutOfAFileAsFarAsItGoes) {
    const Bytes b = three_packets();
    for (size_t n = 4; n < b.size(); ++n) {
        SCOPED_TRACE(n);
        const Outcome got = read_all(Bytes(b.begin(), b.begin() + long(n)));
        EXPECT_EQ(got.opened, n >= kFirstPacket) << got.message;
        if (!got.opened) {
            EXPECT_EQ(got.message.rfind("not a pcapng capture we read: ", 0), 0u) << got.message;
            continue;
        }
        const bool between = (n - kFirstPacket) % kPacketBlock == 0;
        EXPECT_EQ(got.records, (n - kFirstPacket) / kPacketBlock);
        EXPECT_EQ(got.message.empty(), between) << got.message;
    }
}

// A pcap record that claims more than any record holds is damage, not a reason to read on.
TEST(PcapReaderDamage, NamesAPcapRecordOfAbsurdLength) {
    Bytes pcap = {0xd4, 0xc3, 0xb2, 0xa1, 2,   0, 4, 0,  // microsecond magic, version 2.4
                  0,    0,    0,    0,    0,   0, 0, 0,  // time zone, accuracy
                  0,    0,    4,    0,    201, 0, 0, 0}; // snap length 262144, link type 201
    const Bytes record = {1, 0, 0, 0, 0, 0, 0, 0,        // 1 s
                          8, 0, 0, 0, 8, 0, 0, 0};       // 8 bytes kept of 8
    pcap.insert(pcap.end(), record.begin(), record.end());
    pcap.insert(pcap.end(), kReset.begin(), kReset.end());
    pcap.insert(pcap.end(), record.begin(), record.end());
    put32(pcap, pcap.size() - 8, 0x10000000); // the second claims 256 MiB
    const Outcome got = read_all(pcap);
    EXPECT_EQ(got.records, 1u);
    EXPECT_EQ(got.message, "truncated or damaged after record 1: the record at offset 48 claims "
                           "268435456 captured bytes, more than a capture's record holds");
}

struct RefusalCase {
    const char *name;
    Bytes bytes;
    std::string message;
};

TEST(PcapReaderDamage, RefusesWhatHoldsNoBluetoothInterface) {
    PcapngWriter two_others;
    two_others.section(true);
    two_others.interface(1);
    two_others.interface(113);
    two_others.enhanced(1, 0, kReset);
    PcapngWriter none;
    none.section(false);
    Bytes version = three_packets();
    version[12] = 2; // major version 2
    const RefusalCase cases[] = {
        {"Ethernet", three_packets(1),
         "link type 1 (EN10MB) is not Bluetooth HCI (supported: 201 H4 with direction, 254 "
         "Linux monitor, 187 H4)"},
        {"Ethernet and Linux cooked", two_others.bytes(),
         "link types 1 (EN10MB), 113 (LINUX_SLL) are not Bluetooth HCI (supported: 201 H4 with "
         "direction, 254 Linux monitor, 187 H4)"},
        {"no interface", none.bytes(), "not a pcapng capture we read: it describes no interface"},
        {"version 2", version,
         "not a pcapng capture we read: pcapng version 2.0 is not supported (only 1.x)"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = read_all(c.bytes);
        EXPECT_FALSE(got.opened);
        EXPECT_EQ(got.message, c.message);
    }
}

} // namespace
