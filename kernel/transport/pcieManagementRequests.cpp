/*
 * Sends one payload-free command from a zeroed block and folds exchange and answer failures into
 * 1.
 */
#include "kernel/transport/pcieManagementRequests.h"

#include "kernel/services/managementExchange.h"

int sendIXOManagementCommand(UINT32 command)
{
    qvCmdBlock cmd{};
    cmd.flags = command | QV_CMD_NO_PAY;
    _qvCmdResp resp{};
    if (ixoManagementCmd(&cmd, &resp, nullptr) != kMgmtOk) {
        return 1;
    }
    return resp.status == kQvCmdRespFailed ? 1 : 0;
}
