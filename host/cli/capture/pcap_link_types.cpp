/*
 * Decides which link type numbers the pcap reader can turn into HCI records, and gives any number
 * a readable form for error messages.
 */
#include "capture/pcap_link_types.h"

namespace aptx_host {

// take_hci() in the reader handles 201 and 254 by name and reads whatever else passes this test as
// plain H4, so a type added here needs its own branch there.
bool is_bluetooth_hci(uint32_t t) {
    return t == kH4 || t == kH4WithDirection || t == kLinuxMonitor;
}

std::string named_link_type(uint32_t t) {
    // The link types a capture beside a Bluetooth interface is likely to hold.
    static const struct {
        uint32_t type;
        const char *name;
    } kNames[] = {
        {0, "NULL"},
        {1, "EN10MB"},
        {101, "RAW"},
        {105, "IEEE802_11"},
        {113, "LINUX_SLL"},
        {127, "IEEE802_11_RADIO"},
        {187, "BLUETOOTH_HCI_H4"},
        {189, "USB_LINUX"},
        {201, "BLUETOOTH_HCI_H4_WITH_PHDR"},
        {220, "USB_LINUX_MMAPPED"},
        {228, "IPV4"},
        {229, "IPV6"},
        {249, "USBPCAP"},
        {251, "BLUETOOTH_LE_LL"},
        {254, "BLUETOOTH_LINUX_MONITOR"},
        {255, "BLUETOOTH_BREDR_BB"},
        {256, "BLUETOOTH_LE_LL_WITH_PHDR"},
        {276, "LINUX_SLL2"},
    };
    // An unlisted number still makes a usable text: 147 gives "147 (unknown)".
    for (const auto &n : kNames)
        if (n.type == t) return std::to_string(t) + " (" + n.name + ")";
    return std::to_string(t) + " (unknown)";
}

} // namespace aptx_host
