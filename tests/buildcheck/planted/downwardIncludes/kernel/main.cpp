// Planted: the top of the kernel on every folder.
#include "kernel/disk/Planted.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
