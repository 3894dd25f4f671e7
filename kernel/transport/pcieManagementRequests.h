// The PCIe transport's management and system-control requests to the
// storage process: the bare management command.
// TODO(transport): the other management and system-control requests.
#pragma once

#include "platform/vx/vxTypes.h"

// Sends {flags = command | QV_CMD_NO_PAY} and waits for the answer with
// request id 0; 0 when it succeeded, 1 when it failed.
int sendIXOManagementCommand(UINT32 command);
