// The hot-zone table of the zone-metadata snapshot: one process-wide row per
// set of the tracker that built it (the zone is the set's key), whose heat
// the snapshot code adds up while it writes or reloads cached ranges, and
// which GetZmdtSnapHotZones turns into temperatures from 0 to 99. The
// tracker's members build, sort and search it (HotZoneTable.cpp).
#pragma once

#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/rangecache/CacheRangeTracker.h"

static_assert(sizeof(CacheRangeTracker::ZmdtSnapZoneTableEntry) == 16, "a row is a set pointer, zone and heat");
static_assert(sizeof(CacheRangeTracker::ZmdtSnapHotZonesType) == 8, "a hot-zone record is zone and temperature");

// "rZmdtSnapLock" (level 29): held by the snapshot code around its use of
// the table and by GetZmdtSnapHotZones. Made on first use, never destroyed.
ReentrantLockObject& zmdtSnapLock();

// The table's rows in their current order, and their number (0 and null
// while there is no table).
CacheRangeTracker::ZmdtSnapZoneTableEntry* zmdtSnapZoneTable();
UINT32 zmdtSnapZoneTableRows();

// Orders of the rows: -1, 0 or 1 as a is below, equal to or above b.
int CompareZmdtSnapCrtSets(const CacheRangeTracker::ZmdtSnapZoneTableEntry& a,
                           const CacheRangeTracker::ZmdtSnapZoneTableEntry& b);
int CompareZmdtSnapZones(const CacheRangeTracker::ZmdtSnapZoneTableEntry& a,
                         const CacheRangeTracker::ZmdtSnapZoneTableEntry& b);
int CompareZmdtSnapHeats(const CacheRangeTracker::ZmdtSnapZoneTableEntry& a,
                         const CacheRangeTracker::ZmdtSnapZoneTableEntry& b);
