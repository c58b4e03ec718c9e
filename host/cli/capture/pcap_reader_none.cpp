// The pcap reader of a build without libpcap (Windows): every pcap or pcapng file is refused.
#include "pcap_reader.h"

namespace aptx_host {

PcapReader::~PcapReader() = default;

bool PcapReader::open(const uint8_t *, size_t, Failure &failure) {
    return capture_failure(failure,
                           "this build reads btsnoop captures only, not pcap or pcapng (it has no "
                           "libpcap); editcap -F btsnoop converts them");
}

bool PcapReader::next(HciRecord &, Failure &failure) {
    failure = Failure{};
    return false;
}

std::string PcapReader::description() const { return "pcap"; }

} // namespace aptx_host
