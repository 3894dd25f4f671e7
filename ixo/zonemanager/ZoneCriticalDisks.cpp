// Critical disks: the disks the pack cannot lose, found by walking the zone
// table and looking at where the zone-table copies lie.
#include "ixo/zonemanager/ZoneManager.h"

// TODO(zonemanager): the walk; until then no disk is critical.
UINT32 ZoneManager::AreDisksCritical(UINT32, bool, bool, bool, IOTracker&, BgSched::BackgroundProcess*) { return 0; }

UINT32 ZoneManager::AreDisksCriticalForZone(const ZoneTable::ZoneTableEntry&, UINT32, bool, IOTracker&) { return 0; }

bool ZoneManager::IsZisCriticalDisk(UINT16, bool, IOTracker&) { return false; }

bool ZoneManager::IsCriticalDisk(UINT16, bool, IOTracker&, bool, BgSched::BackgroundProcess*) { return false; }

bool ZoneManager::AllOtherDisksCritical(UINT16, IOTracker&) { return false; }

bool ZoneManager::AllSlotsWouldBeCritical(const ZoneTable::ZoneTableEntry&, UINT32, IOTracker&) { return false; }
