#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"

// TODO(transport): the interrupt enable of the controller, and on disable
// the detach and device reset.
STATUS usbPlxTcdEnable(usbtgt_tcd*, int) { return OK; }

// TODO(transport): the controller's VBUS sense bit. Answering "absent" leaves
// the interface enabled until the host's first bus reset brings it up.
int usbPlxTcdVbusPresent(usbtgt_tcd*) { return 0; }
