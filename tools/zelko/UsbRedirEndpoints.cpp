/*
 * Builds the guest's view of the device by walking the raw configuration descriptors once.
 * Endpoint descriptors follow their interface's descriptor, so the walk remembers whether the last
 * interface seen is at its setting in force and skips the endpoints of the others.
 */
#include "tools/zelko/UsbRedirEndpoints.h"

namespace zelko::launcher {
namespace {

constexpr UINT8 kInterfaceDescriptor = 4;
constexpr UINT8 kEndpointDescriptor = 5;
constexpr UINT8 kInterfaceBytes = 9;
constexpr UINT8 kEndpointBytes = 7;
constexpr UINT8 kTransferTypeMask = 3;
constexpr int kSlots = 32;

UINT8 altOf(const std::map<UINT8, UINT8>& alts, UINT8 interface)
{
    const auto it = alts.find(interface);
    return it == alts.end() ? 0 : it->second;
}

} // namespace

UsbRedirEndpoints usbRedirEndpoints(const host::UsbDeviceInfo& device, UINT8 configuration,
                                    const std::map<UINT8, UINT8>& alts)
{
    UsbRedirEndpoints info{};
    usb_redir_ep_info_header& ep = info.endpoints;
    for (int slot = 0; slot < kSlots; ++slot) {
        ep.type[slot] = usb_redir_type_invalid;
    }
    // Endpoint 0 has both directions, so it fills slots 0 and 16.
    for (UINT8 address : {UINT8(0x00), UINT8(0x80)}) {
        const int slot = usbRedirEndpointSlot(address);
        ep.type[slot] = usb_redir_type_control;
        ep.max_packet_size[slot] = device.maxPacket0;
    }
    const std::vector<UINT8>& set = device.configuration;
    // The size check comes first so that byte 5, the configuration value, can be read.
    if (configuration == 0 || set.size() < kInterfaceBytes || set[5] != configuration) {
        return info;
    }
    usb_redir_interface_info_header& interfaces = info.interfaces;
    bool inForce = false; // the endpoints that follow are of an interface at its setting in force
    UINT8 interface = 0;
    // A length below 2 would stall or misread the walk, and one past the end would read outside
    // the set; either ends it.
    for (size_t at = 0; at + 2 <= set.size() && set[at] >= 2 && at + set[at] <= set.size(); at += set[at]) {
        const UINT8* d = &set[at];
        if (d[1] == kInterfaceDescriptor && d[0] >= kInterfaceBytes) {
            interface = d[2];
            // The count check keeps the arrays within their 32 entries.
            inForce = d[3] == altOf(alts, interface) && interfaces.interface_count < kSlots;
            if (inForce) {
                const uint32_t n = interfaces.interface_count++;
                interfaces.interface[n] = interface;
                interfaces.interface_class[n] = d[5];
                interfaces.interface_subclass[n] = d[6];
                interfaces.interface_protocol[n] = d[7];
            }
        } else if (d[1] == kEndpointDescriptor && d[0] >= kEndpointBytes && inForce) {
            // Address 0x81 gives 16 | 1, slot 17.
            const int slot = usbRedirEndpointSlot(d[2]);
            ep.type[slot] = d[3] & kTransferTypeMask;
            ep.interval[slot] = d[6];
            ep.interface[slot] = interface;
            // Little-endian: bytes 0x00 0x02 make 512.
            ep.max_packet_size[slot] = UINT16(d[4] | d[5] << 8);
        }
    }
    return info;
}

} // namespace zelko::launcher
