/*
 * Turns a pcap or pcapng capture into a run of HCI records. open() sets up one of two file parsers
 * and refuses a capture without a Bluetooth interface; next() then pulls packets through read(),
 * counts and skips those of other link types, and has take_hci() strip the pseudo-header. For
 * pcapng, open() must read one packet ahead to learn the interfaces, and read() hands that one out
 * first. A record's data points into the parser's block, so it lasts only until the next call.
 */
#include "capture/pcap_reader.h"

#include <algorithm>

#include "capture/pcap_link_types.h"

namespace aptx_host {
namespace {

// Pseudo-headers are big-endian whatever the byte order of the file around them, so this does not
// depend on the file's order.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string listed(const std::vector<uint32_t> &types) {
    std::string out;
    for (uint32_t t : types)
        out += (out.empty() ? "" : ", ") + named_link_type(t);
    return out;
}

// The HCI packet in a packet of a Bluetooth link type, after its pseudo-header.
void take_hci(uint32_t link_type, const uint8_t *p, size_t n, HciRecord &r) {
    if (link_type == kH4WithDirection) {
        if (n < 5) return; // a record with no packet: nothing to follow
        // The bytes 00 00 00 01 04 mean a received packet with H4 type byte 4, its data starting
        // at the sixth byte.
        r.received = be32(p) & 1;
        r.type = h4_type(p[4]);
        r.data = p + 5;
        r.size = n - 5;
    } else if (link_type == kLinuxMonitor) {
        if (n < 4) return;
        // Two big-endian 16-bit numbers: 00 01 00 03 gives adapter 1 and opcode 3. There is no H4
        // type byte here, so the opcode is what describes the packet.
        r.adapter = uint16_t(p[0] << 8 | p[1]);
        take_monitor_opcode(uint16_t(p[2] << 8 | p[3]), r);
        r.data = p + 4;
        r.size = n - 4;
    } else {
        if (n < 1) return;
        r.type = h4_type(p[0]);
        // Commands go to the controller and events come from it; data could go either way.
        r.received = r.type == HciType::event;
        // For other types `received` is merely left false, and this flag says not to rely on it.
        r.direction_known = r.type == HciType::command || r.type == HciType::event;
        r.data = p + 1;
        r.size = n - 1;
    }
}

} // namespace

PcapReader::~PcapReader() = default;

bool PcapReader::open(const uint8_t *data, size_t size, CaptureError &failure) {
    memory_ = std::make_unique<MemoryCaptureBytes>(data, size);
    // This block type reads the same in either byte order. Anything else is tried as pcap, and the
    // size test keeps be32() from reading past a shorter buffer.
    return open(*memory_, size >= 4 && be32(data) == 0x0a0d0d0a, failure);
}

bool PcapReader::open(CaptureBytes &bytes, bool pcapng, CaptureError &failure) {
    std::string why;
    if (pcapng) {
        pcapng_ = std::make_unique<PcapngFile>(bytes);
        if (!pcapng_->open(why))
            return capture_failure(failure, "not a pcapng capture we read: " + why);
        // The parser takes in interface blocks until it meets a packet, so one call collects those
        // described ahead of it. An end or damage is kept too: if an interface was found, open()
        // can still succeed and the first read() reports it.
        first_read_ = pcapng_->next(first_, first_why_);
        first_pending_ = true;
        if (pcapng_->interfaces().empty()) {
            return capture_failure(failure, "not a pcapng capture we read: " +
                                                (first_read_ == PacketRead::damaged
                                                     ? first_why_
                                                     : "it describes no interface"));
        }
    } else {
        pcap_ = std::make_unique<PcapFile>(bytes);
        if (!pcap_->open(why))
            return capture_failure(failure, "not a pcap capture we read: " + why);
    }
    return link_types(true).empty() ? refuse_other_link_types(failure) : true;
}

bool PcapReader::refuse_other_link_types(CaptureError &failure) const {
    const std::vector<uint32_t> types = link_types(false);
    return capture_failure(failure, std::string(types.size() == 1 ? "link type " : "link types ") +
                                        listed(types) + (types.size() == 1 ? " is" : " are") +
                                        " not Bluetooth HCI (supported: 201 H4 with direction, "
                                        "254 Linux monitor, 187 H4)");
}

// The link types of the interfaces seen so far, each once: the Bluetooth ones or the others.
std::vector<uint32_t> PcapReader::link_types(bool bluetooth) const {
    std::vector<uint32_t> all;
    if (pcap_) all.push_back(pcap_->link_type());
    if (pcapng_)
        for (const PcapngFile::Interface &i : pcapng_->interfaces())
            all.push_back(i.link_type);
    std::vector<uint32_t> out;
    for (uint32_t t : all)
        if (is_bluetooth_hci(t) == bluetooth && std::find(out.begin(), out.end(), t) == out.end())
            out.push_back(t);
    return out;
}

// first_.data points into the parser's block, so the parser must not move on between open() and
// the call that hands this packet out.
PacketRead PcapReader::read(PcapPacket &packet, std::string &why) {
    if (first_pending_) {
        first_pending_ = false;
        packet = first_;
        why = first_why_;
        return first_read_;
    }
    if (pcap_) return pcap_->next(packet, why);
    return pcapng_ ? pcapng_->next(packet, why) : PacketRead::end; // never opened
}

bool PcapReader::next(HciRecord &r, CaptureError &failure) {
    // Cleared first, so that a false return with `failure` still empty means the capture simply
    // ended.
    failure = CaptureError{};
    PcapPacket p;
    std::string why;
    for (;;) {
        const PacketRead got = read(p, why);
        if (got == PacketRead::end) return false;
        if (got == PacketRead::damaged) {
            return capture_failure(failure, "truncated or damaged after record " +
                                                std::to_string(number_) + ": " + why);
        }
        ++number_; // numbered as Wireshark numbers frames, those passed over among them
        if (is_bluetooth_hci(p.link_type)) break;
        if (passed_.count++ == 0) passed_.first_record = number_;
    }
    r = HciRecord{};
    r.number = number_;
    r.offset = p.offset;
    r.interface_id = p.interface_id;
    r.timestamp_us = p.timestamp_us;
    take_hci(p.link_type, p.data, p.captured, r);
    // The original length counts the pseudo-header too.
    const size_t pseudo = size_t(p.captured) - r.size;
    // With type 201, 20 bytes captured of 100 leave r.size 15, a pseudo-header of 5 and an
    // original size of 95. An original shorter than the pseudo-header gives 0 instead of wrapping
    // round.
    r.original_size = p.original > pseudo ? p.original - pseudo : 0;
    return true;
}

PassedOver PcapReader::passed_over() const {
    PassedOver out = passed_;
    // Taken from the interfaces described so far, so one that has carried no packet is listed too.
    if (out.count > 0) out.link_types = listed(link_types(false));
    return out;
}

std::string PcapReader::description() const {
    // In a pcapng the list can grow as next() meets further interface blocks.
    std::vector<uint32_t> types = link_types(true);
    std::string out = pcapng_ ? "pcapng link type" : "pcap link type";
    if (types.size() > 1) out += "s";
    for (size_t i = 0; i < types.size(); ++i)
        out += (i == 0 ? " " : ", ") + std::to_string(types[i]);
    return out;
}

} // namespace aptx_host
