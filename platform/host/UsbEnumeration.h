// What a host computer does with a device once a port reset has made its
// link, before a class driver gets it: device descriptor 8 then 18 bytes,
// SET_ADDRESS, the configuration's 9 bytes then the whole of it, BOS,
// strings, SET_CONFIGURATION, and at SuperSpeed SET_SEL and
// SET_ISOCH_DELAY; in the configuration the bulk-only mass-storage
// interface with its two bulk endpoints, for a BotInitiator.
#pragma once

#include <string>
#include <vector>

#include "platform/host/UsbTransferPort.h"

namespace host {

struct UsbEndpointInfo {
    UINT8 address = 0; // bit 7 set for IN
    UINT16 maxPacket = 0;
};

// What enumeration learnt of the device.
struct UsbDeviceInfo {
    UsbSpeed speed = UsbSpeed::Full;
    UINT8 address = 0;
    UINT16 bcdUsb = 0;
    UINT16 maxPacket0 = 0; // endpoint 0's packet size in bytes
    UINT16 vendorId = 0;
    UINT16 productId = 0;
    UINT16 bcdDevice = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::vector<UINT8> deviceDescriptor; // the 18 bytes
    std::vector<UINT8> configuration;    // the whole configuration set
    std::vector<UINT8> bos;              // empty below bcdUSB 0x0210
    // The first bulk-only mass-storage interface and its endpoints.
    UINT8 interface = 0;
    UsbEndpointInfo bulkIn;
    UsbEndpointInfo bulkOut;
};

// The enumeration over `port`, whose last reset made a link at `speed`,
// giving the device `address`. `info` gets what it learnt (also the part
// learnt before a step failed); `failure` names the step that failed.
UsbResult usbEnumerate(UsbTransferPort& port, UsbSpeed speed, UINT8 address, UsbDeviceInfo* info, std::string* failure);

// A bus reset at `speed`, then the enumeration, for a port whose reset
// makes the link it was asked for; `failure` is "bus reset" when the
// reset failed.
UsbResult usbResetAndEnumerate(UsbTransferPort& port, UsbSpeed speed, UINT8 address, UsbDeviceInfo* info,
                               std::string* failure);

// SET_ADDRESS alone, as after a bus reset of a device already enumerated.
UsbResult usbSetAddress(UsbTransferPort& port, UINT8 address);

// The first mass-storage bulk-only interface of a configuration set and
// its two bulk endpoints; false when it has none or a descriptor's length
// runs past the set (a malformed set).
bool usbFindBulkOnly(const std::vector<UINT8>& configuration, UsbDeviceInfo* info);

} // namespace host
