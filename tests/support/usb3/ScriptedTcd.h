// A scripted USB device controller for the kernel's USB tests: it registers
// with the USB target layer (as "/usbTgt" unit 0 unless told), with the endpoints and
// speeds the PLX controller offers, serves the ten controller operations,
// and completes transfer requests (ERPs) as the PLX driver does:
// - endpoint 0: a SETUP with a data stage completes with SUCCESS, one
//   without with RESTART (the controller runs the status stage itself);
//   the last packet of a data stage completes with RESTART;
// - bulk IN: when every byte of the ERP went out (a zero-length packet
//   added only when asked), or at a short packet;
// - bulk OUT: only whole, with SUCCESS; a host transfer that ends short of
//   the ERP cancels it (CANCELED). The device takes no byte it has not
//   asked for: the host's bytes beyond the ERPs wait for the next ERP, or
//   meet a halt;
// - cancel and pipe deletion: CANCELED, inside the call that cancels or
//   deletes (as the driver's flush does), before it returns.
// Every other completion runs outside the call that submitted the ERP, in
// the order the controller queued them: on the controller's own task, as on
// the board's interrupt task, or (a bulk transfer's, while the task is idle)
// on the host's thread inside the bulk call that caused it, which would
// otherwise only wait for the task. A bulk transfer's data moves an ERP at a
// time, in one copy; its packets still decide where it ends.
//
// Towards the host it is a host::UsbTransferPort: the host's calls wait
// (up to hostWait) for the device to arm what they need, see halts, and
// return once every completion they caused has been called back, so that
// one host call at a time gives one order of events.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/host/UsbTransferPort.h"
#include "platform/vx/vxTypes.h"

struct usbtgt_tcd;

namespace usb3test {

constexpr const char* kScriptedTcdName = "/usbTgt";
constexpr UINT8 kScriptedTcdUnit = 0;

// The strings stay where they are: the controller record points at them, as
// the driver hands the target layer its own buffers, one of them (the
// serial) filled only by the function's start-up after the registration.
struct ScriptedTcdIdentity {
    // The mass-storage function binds to "/usbTgt" unit 0; a test with
    // functions of its own in a program that also runs that function names
    // its controller otherwise (another unit), or the two share a name.
    const char* name = kScriptedTcdName;
    UINT8 unit = kScriptedTcdUnit;
    UINT16 vendorId = 0x1A2B;
    UINT16 productId = 0x0100;
    UINT16 bcdDevice = 0x0200;
    const char* manufacturer = "Zelko";
    const char* product = "Zelko";
    const char* serial = "000000000000";
};

// A controller ioctl as the target layer sent it.
struct ScriptedIoctl {
    int code;
    UINT16 index;      // features: wIndex
    UINT16 feature;    // features: wValue
    UINT8 requestType; // features: the recipient bits
    UINT8 selData[6];  // SET_SEL: the six bytes the host sent
};

class ScriptedTcd final : public host::UsbTransferPort {
public:
    // Creates and adds the controller to the initialised target layer;
    // added() says whether that worked.
    explicit ScriptedTcd(const ScriptedTcdIdentity& identity = {});
    // Removes and destroys the controller record (the functions' detach
    // deletes their pipes), then ends the task; ERPs still queued then are
    // dropped with the record they belong to.
    ~ScriptedTcd() override;
    ScriptedTcd(const ScriptedTcd&) = delete;
    ScriptedTcd& operator=(const ScriptedTcd&) = delete;

    bool added() const;
    usbtgt_tcd* tcd() const;

    // host::UsbTransferPort. busReset reports the reset to the target layer
    // (with the speed in uSpeed) and returns once the layer has handled it;
    // NotConnected while the device is soft-disconnected.
    host::UsbResult busReset(host::UsbSpeed speed) override;
    host::UsbTransfer control(const host::UsbSetup& setup, UINT8* data) override;
    host::UsbTransfer bulkOut(UINT8 endpoint, const UINT8* data, UINT32 length) override;
    host::UsbTransfer bulkIn(UINT8 endpoint, UINT8* data, UINT32 length) override;

    // Other bus events (USBTGT_NOTIFY_DISCONNECT_EVENT, _SUSPEND_, _RESUME_),
    // reported on the controller's task; returns once handled.
    void busEvent(int notifyCode);

    // How long a host call waits for the device before Timeout (ticks).
    void setHostWait(int ticks);

    // What the host and the tests may look at.
    bool softConnected() const;
    int softConnectCalls() const;
    bool halted(UINT8 endpoint) const; // endpoint address, bit 7 for IN
    bool pipeExists(UINT8 endpoint) const;
    // ERPs submitted on the endpoint and not yet completed.
    size_t pendingErps(UINT8 endpoint) const;
    UINT16 pipeMaxPacket(UINT8 endpoint) const;
    // The address the last SET_ADDRESS applied on the bus.
    UINT8 busAddress() const;
    std::vector<ScriptedIoctl> ioctls() const;
    // Waits (up to hostWait) until the controller's task has nothing left
    // to do: every completion due has been called back.
    bool settle();

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace usb3test
