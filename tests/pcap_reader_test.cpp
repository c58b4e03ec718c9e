// The pcap and pcapng reader against tshark on the same files: what editcap and mergecap write
// from btsnoop captures, and what our own writer makes where they write nothing of the kind
// (big-endian sections, several sections, nanosecond and binary resolutions, time offsets,
// simple and obsolete packet blocks).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "capture/pcap_reader.h"
#include "pcapng_writer.h"
#include "scratch_folder.h"
#include "shell.h"
#include "text_fields.h"

namespace {

using namespace testing_aptx;
using Bytes = std::vector<uint8_t>;

// A packet as tshark lists it, or as our reader gives it with the pseudo-header counted back in.
struct Frame {
    uint64_t number, us;
    uint32_t length, captured, interface_id;
    bool operator==(const Frame &) const = default;
};

void PrintTo(const Frame &f, std::ostream *os) {
    *os << "#" << f.number << " " << f.us << " us, " << f.captured << "/" << f.length
        << " bytes, interface " << f.interface_id;
}

// Every packet that tshark lists, its interface counted over the sections before its own as our
// reader counts it, each section describing `per_section` interfaces.
std::vector<Frame> tshark_frames(const std::string &path, uint32_t per_section) {
    const std::string listed = run_shell("",
                                         "tshark -r '" + path +
                                             "' -T fields -e frame.number -e frame.time_epoch "
                                             "-e frame.len -e frame.cap_len -e frame.interface_id "
                                             "-e frame.section_number",
                                         ScratchDir())
                                   .out;
    std::vector<Frame> out;
    size_t at = 0;
    while (at < listed.size()) {
        const size_t end = listed.find('\n', at);
        std::vector<std::string> field;
        std::string line = listed.substr(at, end - at);
        for (size_t tab; (tab = line.find('\t')) != std::string::npos; line.erase(0, tab + 1))
            field.push_back(line.substr(0, tab));
        field.push_back(line);
        at = end == std::string::npos ? listed.size() : end + 1;
        if (field.size() != 6) continue;
        // pcap files have neither an interface ID nor a section
        const uint32_t local = field[4].empty() ? 0 : uint32_t(std::stoul(field[4]));
        const uint32_t section = field[5].empty() ? 1 : uint32_t(std::stoul(field[5]));
        out.push_back({std::stoull(field[0]), epoch_us(field[1]), uint32_t(std::stoul(field[2])),
                       uint32_t(std::stoul(field[3])), (section - 1) * per_section + local});
    }
    return out;
}

// What tshark counts of a packet beyond the HCI packet our reader gives: the H4 indicator
// (201, 187), not the 4-byte pseudo-header that it takes apart before it counts (201, 254).
uint32_t h4_indicator(uint32_t link_type) { return link_type == 254 ? 0 : 1; }

struct Read {
    std::vector<Frame> frames;
    aptx_host::PassedOver passed;
    std::string failure;
};

// Every record; `link_types` by interface ID, to count each one's H4 indicator back in.
Read read_all(const Bytes &bytes, const std::vector<uint32_t> &link_types) {
    Read out;
    aptx_host::PcapReader reader;
    aptx_host::CaptureError failure;
    if (!reader.open(bytes.data(), bytes.size(), failure)) return {{}, {}, failure.message};
    aptx_host::HciRecord r;
    while (reader.next(r, failure)) {
        const uint32_t pseudo = h4_indicator(link_types.at(r.interface_id));
        out.frames.push_back({r.number, r.timestamp_us, uint32_t(r.original_size + pseudo),
                              uint32_t(r.size + pseudo), r.interface_id});
    }
    out.passed = reader.passed_over();
    out.failure = failure.message;
    EXPECT_EQ(reader.records(), out.frames.size() + out.passed.count);
    return out;
}

// A btsnoop capture's records, to be written again in other forms.
struct SnoopRecord {
    uint64_t us;
    uint32_t flags;
    Bytes body; // with the H4 indicator for datalink 1002
};

std::vector<SnoopRecord> snoop_records(const Bytes &b) {
    auto be32 = [&](size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               b[at + 3];
    };
    std::vector<SnoopRecord> out;
    for (size_t at = 16; at + 24 <= b.size();) {
        const uint32_t kept = be32(at + 4);
        const uint64_t ts = uint64_t(be32(at + 16)) << 32 | be32(at + 20);
        out.push_back({ts - 0x00dcddb30f2f8000ull, be32(at + 8),
                       Bytes(b.begin() + long(at + 24), b.begin() + long(at + 24 + kept))});
        at += 24 + kept;
    }
    return out;
}

// The packet of link type 201 (a big-endian direction word) or 254 (adapter and opcode).
Bytes with_pseudo_header(const SnoopRecord &r, bool monitor) {
    const uint32_t word = monitor ? r.flags : r.flags & 1;
    Bytes out = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    append(out, r.body);
    return out;
}

class PcapReaderFiles : public ScratchFolder {
  protected:
    void SetUp() override {
        if (system("command -v editcap >/dev/null && command -v tshark >/dev/null") != 0)
            GTEST_SKIP() << "no editcap or tshark";
        write_file(dir_ / "h4.btsnoop", two_links(CaptureWriter::kH4).writer().bytes());
        write_file(dir_ / "monitor.btsnoop", two_links(CaptureWriter::kMonitor).writer().bytes());
    }
    // Our reader and tshark on the same file: the same packets, the other link types passed over.
    void expect_as_tshark(const std::string &name, const std::vector<uint32_t> &link_types,
                          size_t sections = 1) {
        SCOPED_TRACE(name);
        const std::vector<Frame> want =
            tshark_frames(dir_ / name, uint32_t(link_types.size() / sections));
        ASSERT_FALSE(want.empty());
        const Read got = read_all(bytes_of(name), link_types);
        EXPECT_EQ(got.failure, "");
        std::vector<Frame> bluetooth;
        uint64_t first_other = 0;
        for (const Frame &f : want) {
            const uint32_t t = link_types.at(f.interface_id);
            if (t == 187 || t == 201 || t == 254)
                bluetooth.push_back(f);
            else if (first_other == 0)
                first_other = f.number;
        }
        EXPECT_EQ(got.passed.first_record, first_other);
        // The first packet that differs, rather than thousands of them.
        ASSERT_EQ(got.frames.size(), bluetooth.size());
        const auto differs = std::mismatch(got.frames.begin(), got.frames.end(), bluetooth.begin());
        if (differs.first != got.frames.end()) {
            EXPECT_EQ(*differs.first, *differs.second);
        }
        EXPECT_EQ(got.passed.count, want.size() - bluetooth.size());
    }
};

TEST_F(PcapReaderFiles, ReadsWhatEditcapWritesAsTsharkDoes) {
    sh("editcap -F pcap h4.btsnoop h4.pcap && editcap -F nsecpcap h4.btsnoop h4-ns.pcap"
       " && editcap -F pcapng h4.btsnoop h4.pcapng && editcap -F pcapng h4-ns.pcap h4-ns.pcapng"
       " && editcap -F pcap -T bluetooth-h4 h4.btsnoop bare.pcap"
       " && editcap -F pcapng monitor.btsnoop monitor.pcapng"
       " && editcap -F nsecpcap monitor.btsnoop monitor-ns.pcap");
    // Big-endian pcap, as editcap writes none.
    write_file(dir_ / "h4-be.pcap", byte_swapped_pcap(bytes_of("h4.pcap")));
    write_file(dir_ / "monitor-ns-be.pcap", byte_swapped_pcap(bytes_of("monitor-ns.pcap")));
    for (const char *name : {"h4.pcap", "h4-ns.pcap", "h4.pcapng", "h4-ns.pcapng", "h4-be.pcap"})
        expect_as_tshark(name, {201});
    expect_as_tshark("bare.pcap", {187});
    for (const char *name : {"monitor.pcapng", "monitor-ns.pcap", "monitor-ns-be.pcap"})
        expect_as_tshark(name, {254});
}

// mergecap keeps each file's interface: 201, then Ethernet, then 254, in one section.
TEST_F(PcapReaderFiles, ReadsEveryInterfaceThatMergecapWrites) {
    sh("editcap -F pcapng h4.btsnoop h4.pcapng && editcap -F pcapng -T ether h4.btsnoop "
       "ether.pcapng"
       " && editcap -F pcapng monitor.btsnoop monitor.pcapng"
       " && mergecap -F pcapng -w all.pcapng h4.pcapng ether.pcapng monitor.pcapng");
    expect_as_tshark("all.pcapng", {201, 1, 254});
    const Read got = read_all(bytes_of("all.pcapng"), {201, 1, 254});
    EXPECT_EQ(got.passed.link_types, "1 (EN10MB)");
}

// What our writer makes: each row is a file whose sections are in the byte orders given.
struct WrittenCase {
    const char *name;
    std::vector<bool> big_endian;     // one section each
    uint8_t resolution;               // if_tsresol of the Bluetooth interfaces: 6, 9, 0x94 = 2^-20
    int64_t offset_s;                 // their if_tsoffset
    std::vector<uint32_t> link_types; // every section describes these interfaces
};

const WrittenCase kWritten[] = {
    {"big-endian, 201 and Ethernet, nanoseconds", {true}, 9, 0, {201, 1}},
    {"little-endian, 201 and 254, microseconds", {false}, 6, 0, {201, 254}},
    {"three sections in both orders, 2^-20 s", {false, true, false}, 0x94, 0, {1, 201, 254}},
    {"two big-endian sections, an hour's offset", {true, true}, 9, 3600, {254, 201}},
};

// The two captures' records spread over the sections, every interface taking its turn.
Bytes written_file(const WrittenCase &c, std::vector<uint32_t> &by_id) {
    const std::vector<SnoopRecord> h4 =
        snoop_records(two_links(CaptureWriter::kH4).writer().bytes());
    const std::vector<SnoopRecord> monitor =
        snoop_records(two_links(CaptureWriter::kMonitor).writer().bytes());
    const uint64_t per_second = c.resolution & 0x80 ? uint64_t(1) << (c.resolution & 0x7f)
                                : c.resolution == 9 ? 1000000000u
                                                    : 1000000u;
    PcapngWriter w;
    size_t at = 0;
    for (size_t s = 0; s < c.big_endian.size(); ++s) {
        w.section(c.big_endian[s]);
        for (uint32_t t : c.link_types) {
            w.interface(uint16_t(t), 262144, c.resolution, c.offset_s);
            by_id.push_back(t);
        }
        const size_t end = (s + 1) * h4.size() / c.big_endian.size();
        for (; at < end; ++at) {
            const uint32_t id = uint32_t(at % c.link_types.size());
            const uint32_t t = c.link_types[id];
            const SnoopRecord &r = t == 254 ? monitor[at % monitor.size()] : h4[at];
            const uint64_t us = r.us - uint64_t(c.offset_s) * 1000000u;
            const uint64_t units =
                us / 1000000u * per_second + us % 1000000u * per_second / 1000000u;
            const Bytes packet = t == 1 ? Bytes(60, 0xee) : with_pseudo_header(r, t == 254);
            w.enhanced(id, units, packet);
        }
    }
    return w.bytes();
}

TEST_F(PcapReaderFiles, ReadsSectionsInEitherByteOrderAndAnyResolutionAsTsharkDoes) {
    for (const WrittenCase &c : kWritten) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> by_id;
        write_file(dir_ / "written.pcapng", written_file(c, by_id));
        expect_as_tshark("written.pcapng", by_id, c.big_endian.size());
    }
}

// A simple packet block is of interface 0, its length cut to the snap length, with no time.
TEST_F(PcapReaderFiles, ReadsSimpleAndObsoletePacketBlocksAsTsharkDoes) {
    const std::vector<SnoopRecord> h4 =
        snoop_records(two_links(CaptureWriter::kH4).writer().bytes());
    for (bool big : {false, true}) {
        PcapngWriter w;
        w.section(big);
        // tshark reads simple blocks of no link type with a pseudo-header; a snap length that
        // leaves padding in the block.
        w.interface(187, 38);
        w.interface(201, 262144, 9);
        for (size_t i = 0; i < 200; ++i) { // signalling and media
            const Bytes packet = with_pseudo_header(h4[i], false);
            const Bytes h4_only(packet.begin() + 4,
                                packet.begin() + long(std::min<size_t>(42, packet.size())));
            if (i % 2 == 0)
                w.simple(h4_only, uint32_t(packet.size() - 4));
            else if (i % 4 == 1)
                w.obsolete(1, h4[i].us * 1000, packet);
            else
                w.enhanced(1, h4[i].us * 1000, packet);
        }
        write_file(dir_ / "blocks.pcapng", w.bytes());
        expect_as_tshark("blocks.pcapng", {187, 201});
    }
}

} // namespace
