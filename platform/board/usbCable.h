// The USB cable between the unit's device controller and a host: one
// stream connection, one host at a time, carrying what a host controller
// and the device's bus interface exchange, at the level of transfers.
// Every message is a frame: a 32-bit little-endian length of what follows
// (bounded by kUsbCableMaxFrame), an 8-byte header, then the payload.
//
// From the host: VBUS on and off, a bus reset at a speed, suspend and
// resume, a SETUP with its OUT data stage, a bulk OUT transfer's data, a
// bulk IN request of a length. From the device: attach and detach (its
// soft connection, with VBUS), the speed a link came up at, a transfer's
// IN data (ended by a short packet or the length asked), ACK of an OUT
// transfer or a control transfer's status stage, STALL, remote wake-up.
//
// On the unit the device end listens on `usb.sock` in the state folder; a
// host's connection is VBUS present and its closing the cable pulled. In
// one process the two ends are a socket pair.
#pragma once

#include <string>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace vx {

enum class UsbCableType : UINT8 {
    // Host to device.
    VbusOn = 1,
    VbusOff = 2,
    BusReset = 3, // speed: the port's reset signalling
    Suspend = 4,
    Resume = 5,
    Setup = 6,   // payload: the 8 SETUP bytes, then an OUT data stage (wLength bytes)
    BulkOut = 7, // endpoint: the address; payload: the transfer's data
    BulkIn = 8,  // endpoint: the address (bit 7 set); value: bytes asked for
    // Device to host.
    Attach = 32,
    Detach = 33,
    LinkSpeed = 34,  // speed: the link as it came up after a reset
    Data = 35,       // endpoint; payload: IN data; flags: kUsbCableShort when a short packet ended it
    Ack = 36,        // endpoint; value: OUT bytes the device took (0 on a status stage)
    Stall = 37,      // endpoint; value: bytes moved before the halt (IN: the payload)
    RemoteWake = 38, // the device signals resume
};

// Speeds, as a host names them (the same numbers as host::UsbSpeed).
enum class UsbCableSpeed : UINT8 { Full = 0, Low = 1, High = 2, Super = 3 };

// Data flags: a short packet ended the transfer; the device sent more
// than was asked (the payload holds what was asked).
constexpr UINT8 kUsbCableShort = 0x01;
constexpr UINT8 kUsbCableOverflow = 0x02;
constexpr UINT8 kUsbCableDirIn = 0x80;
constexpr UINT8 kUsbCableEndpointMask = 0x0F;
constexpr UINT32 kUsbCableSetupBytes = 8;
constexpr UINT32 kUsbCableHeaderBytes = 8;
// The largest transfer one message carries; a host splits longer ones.
constexpr UINT32 kUsbCableMaxData = 1u << 20;
constexpr UINT32 kUsbCableMaxFrame = kUsbCableHeaderBytes + kUsbCableSetupBytes + kUsbCableMaxData;

struct UsbCableHeader {
    UsbCableType type;
    UINT8 endpoint; // address with direction bit, 0 for endpoint 0
    UINT8 speed;    // a UsbCableSpeed for BusReset and LinkSpeed, else 0
    UINT8 flags;
    UINT32 value; // little-endian on the wire
};

struct UsbCableMessage {
    UsbCableHeader header{};
    std::vector<UINT8> payload;
};

enum class UsbCableRead {
    Ok,
    Closed,    // the peer closed the connection (or it failed)
    Malformed, // a length out of bounds, an unknown type, a field out of range
};

// A message from `fromHost`'s side is well formed: a known type of that
// direction, an endpoint, speed and flags it allows, a payload of the
// length the type asks (a SETUP's data stage no longer than its wLength
// and present only for an OUT request), every length within bounds.
bool usbCableValid(const UsbCableMessage& message, bool fromHost);

// Whole frames, blocking; retried over interruptions. False when the peer
// is gone (no signal is raised).
bool usbCableSend(int fd, const UsbCableMessage& message);
// The frame from byte *sent on (counted up as it goes); without `wait`,
// stops where the socket would block, still true. The frame is all sent
// when *sent reaches usbCableFrameBytes(message).
bool usbCableSendFrom(int fd, const UsbCableMessage& message, size_t* sent, bool wait);
inline size_t usbCableFrameBytes(const UsbCableMessage& message)
{
    return 4 + kUsbCableHeaderBytes + message.payload.size();
}
// Reads one frame; Malformed as soon as the length or the header is out of
// bounds (the stream cannot be trusted after it) or the message is not
// valid from `fromHost`'s side.
UsbCableRead usbCableReceive(int fd, bool fromHost, UsbCableMessage* message);

// Message builders.
UsbCableMessage usbCableMessage(UsbCableType type, UINT8 endpoint = 0, UINT32 value = 0);
UsbCableMessage usbCableBusReset(UsbCableSpeed speed);
UsbCableMessage usbCableSetup(const UINT8 setup[kUsbCableSetupBytes], const UINT8* data, UINT32 length);

// The cable's socket file in a unit's state folder, and its path in this
// unit's.
constexpr const char* kUsbCableSocketName = "usb.sock";
std::string usbCableSocketPath();
// Listens on `path`, replacing a stale socket file left by an earlier
// run; -1 when the socket cannot be made.
int usbCableListen(const std::string& path);
// A host's connection to the unit at `path`; -1 when nobody listens.
int usbCableConnect(const std::string& path);
// The in-process join: fds[0] the device end, fds[1] the host end.
STATUS usbCablePair(int fds[2]);

} // namespace vx
