// What the disk pack asks of the system manager above it: the report that
// the loaded pack can no longer go on, which reboots the unit, and the news
// of a disk hot plug has taken into the pack or out of it. The system
// manager registers it when the process image loads
// (Registration<PackSystem>); without it the process ends, and the news is
// dropped.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class PackSystem {
public:
    virtual ~PackSystem() = default;

    [[noreturn]] void nonViableDiskPack(const char* reporter)
    {
        ReportNonViable(reporter);
        std::abort();
    }

    // The pack's record already has the change; the caller holds the pack's
    // hot-plug lock.
    virtual void AddDisk(UINT16 /*ld*/, UINT16 /*slot*/) {}
    virtual void RemoveDisk(UINT16 /*ld*/, UINT16 /*slot*/) {}
    virtual void ExpungeDisk(UINT16 /*ld*/, UINT16 /*slot*/) {}

protected:
    // Does not return once a system reboots.
    virtual void ReportNonViable(const char* reporter)
    {
        std::printf("No system to reboot: the pack is non-viable (%s)\n", reporter);
    }
};

inline PackSystem& packSystem() { return Registered<PackSystem>::Get(); }
