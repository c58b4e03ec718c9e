#include "pcap_reader.h"

#include <pcap/pcap.h>
#include <stdio.h>

namespace aptx_host {
namespace {

constexpr int kH4WithDirection = 201, kLinuxMonitor = 254, kH4 = 187;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

PcapReader::~PcapReader() {
    if (pcap_ != nullptr)
        pcap_close(static_cast<pcap_t *>(pcap_)); // closes the file too
    else if (file_ != nullptr)
        fclose(static_cast<FILE *>(file_));
}

bool PcapReader::open(const uint8_t *data, size_t size, Failure &failure) {
    pcapng_ = size >= 4 && be32(data) == 0x0a0d0d0a;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (f == nullptr) {
        return capture_failure(failure, "cannot read the capture");
    }
    file_ = f;
    char why[PCAP_ERRBUF_SIZE] = "";
    pcap_t *p = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_MICRO, why);
    if (p == nullptr) {
        return capture_failure(
            failure, std::string("not a pcap or pcapng capture that libpcap reads: ") + why);
    }
    pcap_ = p;
    link_type_ = pcap_datalink(p);
    if (link_type_ != kH4WithDirection && link_type_ != kLinuxMonitor && link_type_ != kH4) {
        const char *name = pcap_datalink_val_to_name(link_type_);
        return capture_failure(
            failure,
            "link type " + std::to_string(link_type_) + " (" + (name ? name : "unknown") +
                ") is not Bluetooth HCI (supported: 201 H4 with direction, 254 Linux monitor, 187 "
                "H4)");
    }
    return true;
}

bool PcapReader::next(HciRecord &r, Failure &failure) {
    failure = Failure{};
    struct pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    const int got = pcap_next_ex(static_cast<pcap_t *>(pcap_), &header, &bytes);
    if (got == PCAP_ERROR_BREAK) return false;
    if (got != 1) {
        return capture_failure(failure, "truncated or damaged after record " +
                                            std::to_string(number_) + ": " +
                                            pcap_geterr(static_cast<pcap_t *>(pcap_)));
    }
    r = HciRecord{};
    r.number = ++number_;
    r.timestamp_us = uint64_t(header->ts.tv_sec) * 1000000u + uint64_t(header->ts.tv_usec);
    const uint8_t *p = bytes;
    size_t n = header->caplen;
    if (link_type_ == kH4WithDirection) {
        if (n < 5) return true; // a record with no packet: nothing to follow
        r.received = be32(p) & 1;
        r.type = h4_type(p[4]);
        r.data = p + 5;
        r.size = n - 5;
    } else if (link_type_ == kLinuxMonitor) {
        if (n < 4) return true;
        r.adapter = uint16_t(p[0] << 8 | p[1]);
        take_monitor_opcode(uint16_t(p[2] << 8 | p[3]), r);
        r.data = p + 4;
        r.size = n - 4;
    } else {
        if (n < 1) return true;
        r.type = h4_type(p[0]);
        // Commands go to the controller and events come from it; data could go either way.
        r.received = r.type == HciType::event;
        r.direction_known = r.type == HciType::command || r.type == HciType::event;
        r.data = p + 1;
        r.size = n - 1;
    }
    // The original length counts the pseudo-header too.
    const size_t pseudo = size_t(header->caplen) - r.size;
    r.original_size = header->len > pseudo ? header->len - pseudo : 0;
    return true;
}

std::string PcapReader::description() const {
    return std::string(pcapng_ ? "pcapng" : "pcap") + " link type " + std::to_string(link_type_);
}

} // namespace aptx_host
