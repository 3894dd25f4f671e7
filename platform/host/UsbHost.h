// The host computer's USB host controller with one root port, at the far
// end of the unit's USB cable. It does to the device what an operating
// system does: turns VBUS on, resets the port at the best speed both ends
// can make (and again when the device drops and re-makes its link),
// enumerates it (device descriptor 8 then 18 bytes, SET_ADDRESS, the
// configuration's 9 bytes then the whole of it, BOS, strings,
// SET_CONFIGURATION 1, and at SuperSpeed SET_SEL and SET_ISOCH_DELAY),
// then moves bulk data in packets of the endpoint's size. Every wait for
// the device (and every send to it) ends after the host's wait. An answer
// longer than asked is an Overflow; a malformed message cuts the device
// off, as a host controller disables a babbling port. Towards class drivers
// it is a UsbTransferPort, so the bulk-only initiator runs over it
// unchanged.
//
// Knobs for tests: a port limited to high speed, a first link at high
// speed, bursts of port resets, and bulk OUT packets shorter than the
// endpoint's size.
#pragma once

#include <memory>
#include <string>

#include "platform/host/UsbEnumeration.h"
#include "platform/host/UsbTransferPort.h"

namespace host {

constexpr UINT32 kUsbHostDefaultWaitMs = 2000;

struct UsbHostOptions {
    // The fastest link the port makes: Super, or High for a port (or
    // cable) limited to high speed.
    UsbSpeed portSpeed = UsbSpeed::Super;
    // The first link after VBUS comes on trains at high speed only, as a
    // marginal SuperSpeed cable does; later resets try SuperSpeed again.
    bool firstLinkHigh = false;
    // Bulk OUT data goes in packets of at most this many bytes (0: the
    // endpoint's size): a smaller value sends short packets mid-transfer.
    UINT32 outPacketBytes = 0;
    // How long every wait for the device lasts (milliseconds).
    UINT32 waitMs = kUsbHostDefaultWaitMs;
};

// The address SET_ADDRESS gives the one device on the port.
constexpr UINT8 kUsbHostDeviceAddress = 1;

class UsbHost final : public UsbTransferPort {
public:
    // On the cable of a unit: its socket at `socketPath` (the state folder's
    // usb.sock); nullptr when no unit listens there.
    static std::unique_ptr<UsbHost> connect(const std::string& socketPath, const UsbHostOptions& options = {});
    // On the host end `fd` of a cable already joined (the in-process pair of
    // the tests); the host owns it from here and closes it when unplugged.
    explicit UsbHost(int fd, const UsbHostOptions& options = {});
    ~UsbHost() override;
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    const UsbHostOptions& options() const;
    void setOptions(const UsbHostOptions& options);

    // VBUS on the cable: the device sees a host plugged in. Ok once the
    // device has attached (its soft connection), Timeout when it did not
    // within the wait, NotConnected when the cable is gone.
    UsbResult plug();
    // VBUS off, then the cable closed: the device sees the host go. For
    // good: a new host object plugs in again.
    void unplug();
    // The cable still carries messages (not unplugged, not closed by the
    // unit, not cut off for a malformed message).
    bool connected() const;
    // The unit sent a message no device may send, and the host cut it off.
    bool cutOff() const;
    // Waits up to the host's wait for the device to attach (true) or to be
    // detached (false); answers whether it then is in that state.
    bool waitAttached(bool attached);
    bool attached() const;
    // The speed of the link the last reset made (Full before any).
    UsbSpeed linkSpeed() const;
    // How often the device dropped and re-made its link since plug().
    UINT32 linkRemakes() const;
    // The cable's descriptor, for a caller that waits on the device with
    // others (-1 once the cable is gone), and the device's messages that
    // are there now taken without waiting (attach, detach, the cable's end).
    int pollFd() const;
    void receivePending();

    // A port reset at the port's best speed, redone when the device re-makes
    // its link, then the whole enumeration; `info` gets what it learnt
    // (also the part learnt before a step failed). failure() names the
    // step that failed.
    UsbResult enumerate(UsbDeviceInfo* info);
    const std::string& failure() const;
    // `count` port resets back to back (a reset storm): each ends with the
    // link it makes, as a port's reset does, and nothing else is sent
    // between them. Ok when the device is still on the cable after them,
    // attached again within the wait. Enumerate again afterwards.
    UsbResult resetBurst(UINT32 count, UsbSpeed speed);

    // UsbTransferPort. busReset resets the port at `speed` (no faster than
    // the port's limit) and waits for the link, redoing the reset while the
    // device re-makes its link; bulk transfers use the endpoint sizes that
    // enumeration found (control uses endpoint 0's).
    UsbResult busReset(UsbSpeed speed) override;
    UsbTransfer control(const UsbSetup& setup, UINT8* data) override;
    UsbTransfer bulkOut(UINT8 endpoint, const UINT8* data, UINT32 length) override;
    UsbTransfer bulkIn(UINT8 endpoint, UINT8* data, UINT32 length) override;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace host
