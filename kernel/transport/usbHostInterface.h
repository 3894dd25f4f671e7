// The USB host interface: the mass-storage function's descriptor in the
// host interface registry and its enable and disable operations.
// TODO(transport): the descriptor, the enable operation, the state changes
// that log the LUNs in and out, and switching the device controller off.
#pragma once

// Disconnects the USB device controller from the host; 1.
int usbDisableInterface();
