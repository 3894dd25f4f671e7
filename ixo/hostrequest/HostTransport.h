// What the host request manager asks of the host transport: the board
// queries that the transport answers through the kernel. The transport
// registers itself with the manager at start-up.
#pragma once

#include "ixo/foundation/StatusCode.h"

class HostTransport {
public:
    // The unit's serial number as text in a buffer of `length` bytes (at
    // least 1).
    virtual StatusCode getSerialNum(char* buffer, unsigned long length) = 0;
    // The board's power-management flags; 0 on failure.
    virtual StatusCode getPMUFlagsState(int& flags) = 0;
    // Whether the unit started on battery.
    virtual StatusCode getBattBootState(bool& onBattery) = 0;
    // Whether the host's eSATA link is up.
    virtual bool isEsataUp() const = 0;

protected:
    ~HostTransport() = default;
};
