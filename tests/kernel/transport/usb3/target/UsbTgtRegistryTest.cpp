#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"

#include <gtest/gtest.h>
