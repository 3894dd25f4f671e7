// The unit's USB device exported over the usbredir protocol, so that a
// virtual machine (QEMU's usb-redir device) attaches the appliance as a USB
// disk with no kernel module on the machine. The bridge is the protocol's
// "USB host" side, over Debian's libusbredirparser: it plugs into the
// unit's cable as the host computer of platform/host does, enumerates the
// device at the speed it was given and keeps the address it gave (the
// guest's SET_ADDRESS stays in the virtual machine). Everything else the
// guest asks (control transfers, configuration and alternate settings,
// resets, bulk transfers on the two endpoints, cancels) it carries to the
// unit. The unit going away (reboot, power-off, its device detaching) is
// a device_disconnect; its return (the new kernel's cable socket, the
// device attached again) a new device_connect. One thread runs a peer:
// the parser is not thread safe.
#pragma once

#include <string>

#include "platform/host/UsbTransferPort.h"

namespace zelko::launcher {

// The socket the launcher listens on in the state folder.
constexpr const char* kUsbRedirSocketName = "usbredir.sock";

class UsbRedirBridge {
public:
    // To the unit's cable socket at `cablePath`, whose port resets at
    // `speed` (Super, or High for a guest whose controller is EHCI).
    UsbRedirBridge(std::string cablePath, host::UsbSpeed speed);

    // Serves the usbredir peer on the connected stream `peerFd` (owned
    // from here) until it leaves, then unplugs the cable.
    void Serve(int peerFd) const;
    // Serves the peers that connect to the listening socket `listenFd`,
    // one at a time, for ever.
    [[noreturn]] void ServeListener(int listenFd) const;

private:
    std::string mCablePath;
    host::UsbSpeed mSpeed;
};

} // namespace zelko::launcher
