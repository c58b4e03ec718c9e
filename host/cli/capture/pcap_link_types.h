// The pcap link types that carry Bluetooth HCI, and the names of others for a message.
#pragma once

#include <stdint.h>

#include <string>

namespace aptx_host {

// 201 H4 with a direction word (as Wireshark converts Android's btsnoop), 254 the Linux
// monitor (Wireshark's bluetooth-monitor interface), 187 H4 alone.
enum LinkType : uint32_t { kH4 = 187, kH4WithDirection = 201, kLinuxMonitor = 254 };

bool is_bluetooth_hci(uint32_t link_type);
// "1 (EN10MB)", with the name libpcap and tcpdump give it ("unknown" where we know none).
std::string named_link_type(uint32_t link_type);

} // namespace aptx_host
