// The zones' temperatures as the cluster pools set and read them: through
// a lookup of the zone under the table lock.
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonemanager/ZoneManager.h"

StatusCode ZoneManager::setIOCount(unsigned long zone, unsigned long count, IOTracker& iot)
{
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    ZoneTable::ZoneTableEntry entry;
    const StatusCode found = m_zone_table.LookupZone(zone, entry);
    if (found.ok()) {
        m_zone_table.setIOCount(zone, count);
    }
    return found;
}

StatusCode ZoneManager::GetIOCount(unsigned long zone, unsigned long& count, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    ZoneTable::ZoneTableEntry entry;
    const StatusCode found = m_zone_table.LookupZone(zone, entry);
    count = found.ok() ? entry.GetSmallIOCount() : 0;
    return found;
}

StatusCode ZoneManager::ResetIOCount(unsigned long zone, IOTracker& iot) { return setIOCount(zone, 0, iot); }
