// Planted: the top of the kernel on every folder.
#include "kernel/disk/Planted.h"
#include "kernel/transport/usbHostInterface.h"
