// What the usbredir guest learns of the device's interfaces and endpoints
// (interface_info, ep_info) from the configuration set enumeration read,
// for the configuration and alternate settings in force.
#pragma once

#include <map>

#include <usbredirproto.h>

#include "platform/host/UsbEnumeration.h"

namespace zelko::launcher {

struct UsbRedirEndpoints {
    usb_redir_interface_info_header interfaces;
    usb_redir_ep_info_header endpoints;
};

// ep_info's slot of endpoint address `address`: the number, plus 16 for IN.
constexpr int usbRedirEndpointSlot(UINT8 address) { return (address & 0x80) >> 3 | (address & 0x0F); }

// Endpoint 0 always; the interfaces and endpoints of the set's
// configuration when `configuration` is its value (none in configuration
// 0), each interface at its alternate setting in `alts` (0 when absent).
UsbRedirEndpoints usbRedirEndpoints(const host::UsbDeviceInfo& device, UINT8 configuration,
                                    const std::map<UINT8, UINT8>& alts);

} // namespace zelko::launcher
