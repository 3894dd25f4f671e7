// The USB flash disk mounted as "/bd0": a dosFs volume whose files are those
// of the state folder's bd0/ directory (made when missing). Mounting
// announces the disk (xbdEventPrimaryInsert, then xbdEventInstantiated, for
// the device "/bd0"); unmounting writes every change through, takes the
// volume out of the I/O system and announces its removal.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr const char* kBd0Name = "/bd0";

STATUS bd0Mount();
// Also what FIOUNMOUNT does on a descriptor of the volume. Descriptors still
// open go on working until they are closed.
STATUS bd0Unmount();

} // namespace vx
