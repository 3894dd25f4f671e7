// The host computer's view of one USB device: what its host controller
// lets a class driver do on the wire. A bus reset at a speed, control
// transfers on endpoint 0, and bulk transfers that end as the wire ends
// them (all bytes taken, a short packet, a halt, or no answer in time).
// Served by the kernel tests' scripted controller and by the USB host over
// the controller model.
#pragma once

#include "platform/vx/vxTypes.h"

namespace host {

enum class UsbSpeed : UINT8 { Full = 0, Low = 1, High = 2, Super = 3 };

enum class UsbResult {
    Ok,
    Stall,        // the endpoint answered with a halt
    Timeout,      // the device did not answer within the port's wait
    Overflow,     // the device sent more than the host asked for
    NotConnected, // no device on the bus
};

// The eight bytes of a SETUP packet.
struct UsbSetup {
    UINT8 requestType;
    UINT8 request;
    UINT16 value;
    UINT16 index;
    UINT16 length;
};

struct UsbTransfer {
    UsbResult result;
    UINT32 actual; // bytes moved, also on a halt or a time-out
};

constexpr UINT8 kUsbDirIn = 0x80;

class UsbTransferPort {
public:
    virtual ~UsbTransferPort() = default;

    // Resets the bus and lets the device come up at `speed`. NotConnected
    // when no device is on the bus.
    virtual UsbResult busReset(UsbSpeed speed) = 0;
    // A whole control transfer: `data` holds setup.length bytes, sent for an
    // OUT request, filled for an IN request (actual says how many).
    virtual UsbTransfer control(const UsbSetup& setup, UINT8* data) = 0;
    // Bulk transfers on endpoint address `endpoint` (bit 7 set for IN).
    // OUT sends `length` bytes in packets (none at all: one zero-length
    // packet); IN reads until `length` bytes or a short packet.
    virtual UsbTransfer bulkOut(UINT8 endpoint, const UINT8* data, UINT32 length) = 0;
    virtual UsbTransfer bulkIn(UINT8 endpoint, UINT8* data, UINT32 length) = 0;
};

// CLEAR_FEATURE(ENDPOINT_HALT) to `endpoint`: the standard way a host clears
// a halt it has seen.
UsbResult usbClearHalt(UsbTransferPort& port, UINT8 endpoint);

} // namespace host
