// The host's words over the test image's USB controller (UsbShell.cpp).
#pragma once

#include "platform/host/BotInitiator.h"

namespace standin {

// The host's initiator on the endpoints the last usbEnum found; null (and
// a line saying so) before one succeeded.
host::BotInitiator* usbInitiator();

} // namespace standin
