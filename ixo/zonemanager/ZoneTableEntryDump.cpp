#include <ostream>

#include "ixo/zonemanager/ZoneManager.h"

void ZoneManager::DumpZoneTableEntry(unsigned long zone, std::ostream& os)
{
    // No transaction: a console dump, not part of any change.
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock);
    ZoneTable::ZoneTableEntry entry;
    if (m_zone_table.RawLookupZone(zone, entry).failed()) {
        os << "Lookup of zone failed" << std::endl;
        return;
    }
    os << entry;
}
