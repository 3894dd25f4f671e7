// The choice of one logical disk for a new region allocated outside the
// zone allocator: the copies of the zone information structure, which go to
// different disks, and the patching of one region of a zone, which must
// avoid the disks the zone uses. Each looks at the disks the pack manager
// reports available and their free-region counts, allocates nothing, and
// writes `ld` only on success (OutOfSpace when no disk has `minFree`).
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class IOTracker;

// The disk with the most free regions.
StatusCode SelectDisk(UINT16& ld, UINT16 minFree, IOTracker& iot);
// The disk with the most free regions other than `avoid1` and `avoid2`;
// with `fallBack`, one of those two (`avoid1` first) when no other qualifies.
StatusCode SelectDiskWithPreference(UINT16& ld, UINT16 avoid1, UINT16 avoid2, bool fallBack, UINT16 minFree,
                                    IOTracker& iot);
// The disk with the most free regions among those not excluded; of equal
// counts the first in the pack manager's order.
StatusCode SelectDiskWithExclusionList(UINT16& ld, UINT32 numExcluded, const UINT16* excluded, UINT16 minFree,
                                       IOTracker& iot);
