// What the disk pack asks of the system manager above it: the report that
// the loaded pack can no longer go on, which reboots the unit. The system
// manager registers it when the process image loads
// (Registration<PackSystem>); without it the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "ixo/foundation/Registered.h"

class PackSystem {
public:
    virtual ~PackSystem() = default;

    [[noreturn]] void nonViableDiskPack(const char* reporter)
    {
        ReportNonViable(reporter);
        std::abort();
    }

protected:
    // Does not return once a system reboots.
    virtual void ReportNonViable(const char* reporter)
    {
        std::printf("No system to reboot: the pack is non-viable (%s)\n", reporter);
    }
};

inline PackSystem& packSystem() { return Registered<PackSystem>::Get(); }
