// The PLX USB 3382 driver on the board's model of the chip, in one
// process, for the driver's tests: the model as a PCI function with its
// interrupt line, the bus layer taking the registered driver through its
// phases (attach, chip initialisation, the interrupt routed, the TCD
// instance loaded with its interrupt task running, the target layer's
// controller added), and the cable's host end for the test to speak the
// host's side of the bus.
#pragma once

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "platform/board/usbCable.h"
#include "platform/vx/pciLib.h"
#include "platform/vx/vxBus.h"
#include "platform/vx/vxTypes.h"

namespace vx {
class Usb3382;
}

namespace usb3test {

struct PlxOnModelOptions {
    UINT16 vendorId = 0x10B5;
    UINT16 deviceId = 0x3382;
    UINT8 revision = 0xAB;
    // False leaves registering the driver to the test.
    bool registerDriver = true;
    // The host interface clears the flag when it enables the transport;
    // without it the interrupt task discards every record.
    bool serveInterrupts = true;
};

class PlxOnModel {
public:
    // The model's window and interrupt vector on the test's PCI bus.
    static constexpr UINT32 kBase = 0x53000000;
    static constexpr int kVector = 122;

    explicit PlxOnModel(const PlxOnModelOptions& options = {});
    // Deregisters the driver (its removal undoes the attach), then the
    // model and the bus.
    ~PlxOnModel();
    PlxOnModel(const PlxOnModel&) = delete;
    PlxOnModel& operator=(const PlxOnModel&) = delete;

    vx::Usb3382* chip() const { return mChip; }
    vx::VXB_DEVICE_ID device() const;
    // The driver's records once attached, else null.
    usb_plx_ctrl* ctrl() const;
    usb_plx_tcd_data* tcdData() const;
    usbtgt_tcd* targetTcd() const;
    // A pipe of configuration 1 for `desc`, which the pipe points at and
    // which must outlive it; null when the target refuses it.
    USBTGT_PIPE_HANDLE createPipe(usb_endpoint_descr& desc) const;

    // A host plugged into the cable (VBUS present): its end, or -1. The
    // fixture closes it at the end; unplug() pulls it earlier.
    int plug();
    void unplug();
    int hostFd() const { return mHostFd; }
    // A host plugged, the device soft-connected (its Attach seen), a bus
    // reset at `speed` served by the driver, and the link's speed as the
    // device reports it; false when a step fails or times out.
    bool linkUp(vx::UsbCableSpeed speed, vx::UsbCableSpeed* linked = nullptr);
    // The next message of `type` from the device, skipping others.
    bool receiveType(vx::UsbCableType type, vx::UsbCableMessage* message, int timeoutMs = 5000) const;
    // One message to the device; false when the cable is down.
    bool send(const vx::UsbCableMessage& message) const;
    // The next message from the device within `timeoutMs`; false on a
    // time-out or a closed cable.
    bool receive(vx::UsbCableMessage* message, int timeoutMs = 5000) const;

    // The bus layer's scan of the test's PCI bus: the model's function.
    static void scan();

    // True once every queued interrupt record has been served and no
    // handler runs (false after the waits' limit).
    bool waitIdle() const;
    // Records queued for the interrupt task.
    int pendingRecords() const;

    // The interrupt task held (suspended) and let go again.
    void holdInterruptTask() const;
    void releaseInterruptTask() const;

private:
    PlxOnModelOptions mOptions;
    vx::Usb3382* mChip = nullptr;
    vx::PciHostBridge mBridge{};
    int mHostFd = -1;
};

} // namespace usb3test
