// The test kernel image's USB device controller: the scripted controller,
// registered with the target layer where the unit registers its PLX driver,
// with the identity that driver gives (the board's USB product, the serial
// the mass-storage function reads at its start-up). The kernel shell's
// host words drive the host's initiator over it (UsbShell.cpp).
#pragma once

#include "tests/support/usb3/ScriptedTcd.h"

namespace standin {

// After the target layer's start-up, before the mass-storage function's.
void scriptedUsbRegister();
// The image's controller; null before its registration or when it failed.
usb3test::ScriptedTcd* scriptedUsb();

} // namespace standin
