#include "kernel/transport/usbHostInterface.h"

// No USB device controller is connected: there is nothing to switch off.
int usbDisableInterface() { return 1; }
