// What the hot-plug thread asks of the system manager above the disk pack:
// whether hot plug is locked out or to be ignored, and the unit-wide
// reactions to the kernel's hardware messages. The system manager registers
// it when the process image loads (Registered<HotPlugSystem>); the defaults
// are those of a unit without a system manager: hot plug allowed, the
// hardware messages dropped.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class HotPlugSystem {
public:
    virtual ~HotPlugSystem() = default;

    // False while the unit is in standby (hot plug locked out).
    virtual bool hotPlugAllowed() { return true; }
    // True while a slot power operation is under way.
    virtual bool hotPlugIgnore() { return false; }
    // The one-way halt of an over-temperature condition.
    virtual void overTempHalt() {}
    // The power switch was pressed; a system does not return.
    virtual void powerSwitchShutdown() {}
    virtual void LogHardwareHealthStatus(UINT32, unsigned long) {}
    virtual void ClearHardwareHealthStatus(UINT32, unsigned long) {}
};

inline HotPlugSystem& hotPlugSystem() { return Registered<HotPlugSystem>::Get(); }
