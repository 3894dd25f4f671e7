// The watermark status word and the capacity meter's value, decided from
// the scaled fill percentage alone; and the texts the daemon's capacity
// lines share (percentages in hundredths, sizes).
#pragma once

#include <iosfwd>
#include <string>

#include "platform/vx/vxTypes.h"

struct WatermarkInputs {
    UINT32 status;
    UINT32 scaled; // hundredths of a percent, scale factor applied
    UINT32 low;
    UINT32 high;
    bool selfMirrored;
    bool degraded;
    bool notProtected; // also dual redundancy on at most two disks
};

struct WatermarkStatus {
    UINT32 status;
    bool post; // changed, or the pack is not protected
};

WatermarkStatus nextWatermarkStatus(const WatermarkInputs& in);

// The meter's whole percentage: 0 (off) in night mode.
UINT32 meterValue(UINT32 scaled, bool nightMode);

// "12.05" for 1205.
std::string percentText(UINT64 hundredths);
// The shared size form with two decimals ("1.50KiB").
std::string sizeText(UINT64 bytes);
// Used bytes in hundredths of a percent of free plus used; 0 when both are.
UINT64 usedPercent(UINT64 freeBytes, UINT64 usedBytes);
