// What a host computer does with a device before a class driver gets it:
// a bus reset at a speed, the device descriptor, an address, the first
// configuration read whole and set, and in it the bulk-only mass-storage
// interface with its two bulk endpoints, for a BotInitiator.
#pragma once

#include "platform/host/UsbTransferPort.h"

namespace host {

struct UsbEnumeration {
    UsbResult result = UsbResult::Ok; // of the step that failed
    const char* failedStep = nullptr; // null when every step passed
    UINT16 bcdUsb = 0;
    UINT8 ep0MaxPacket = 0; // the device descriptor's field (an exponent at SuperSpeed)
    UINT16 vendorId = 0;
    UINT16 productId = 0;
    UINT16 configurationBytes = 0; // wTotalLength
    // The first bulk-only SCSI interface and its endpoints; found false
    // when the configuration has none.
    bool massStorage = false;
    UINT8 interfaceNumber = 0;
    UINT8 bulkOut = 0;
    UINT8 bulkIn = 0;
    bool ok() const { return failedStep == nullptr && massStorage; }
};

UsbEnumeration usbEnumerate(UsbTransferPort& port, UsbSpeed speed, UINT8 address);

} // namespace host
