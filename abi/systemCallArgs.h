// Argument records of the custom system-call group: the storage process
// fills them and passes their address; the kernel's handler reads them.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kRebootReasonSize = 256;

struct rebootReasonScArgs {
    char* buf;   // kRebootReasonSize characters
};
static_assert(sizeof(rebootReasonScArgs) == 4);
