// The zone manager's answer on which logical disks the pack cannot lose, as
// a test sets it, for as long as the object lives.
#pragma once

#include "ixo/diskpack/PackZones.h"
#include "ixo/foundation/Registration.h"

class CriticalDisks : public Registration<PackZones> {
public:
    UINT32 critical = 0;

    UINT32 AreDisksCritical(UINT32 disks, bool, bool, bool, IOTracker&, BgSched::BackgroundProcess*) override
    {
        return disks & critical;
    }
};
