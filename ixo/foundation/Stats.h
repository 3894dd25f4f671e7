// The base of a manager's set of statistics: it remembers when the set was
// last cleared, so that reports can show the period and rates over it.
#pragma once

#include <ctime>
#include <iosfwd>
#include <string>

#include "platform/vx/vxTypes.h"

class Stats {
public:
    virtual ~Stats() = default;

    void clear();
    // The present time and the time of the last clear.
    void Print(std::ostream& os) const;
    // `total` bytes per second since the last clear ("1.50KiB/s"); empty
    // within the second of the clear.
    std::string Rate(UINT64 total) const;

    time_t mClearTime = 0;
};
