// The zones' small-I/O counts, their temperatures: counted by the zone
// reads and writes under the shared table lock, cooled by the layout
// manager, set and read by the cluster pools, and kept across restarts by
// the temperature snapshot. Every change is atomic.
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/Assert.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

bool ZoneTable::IOCountInRange(const char* operation, unsigned long zone) const
{
    if (InRange(zone)) {
        return true;
    }
    tracef(zoneTraceErrorFlow, "%s:%u [%s] %s: ZoneNumber %lu is out of bounds\n", __FILE__, __LINE__,
           vx::taskName(vx::taskIdSelf()), operation, zone);
    return false;
}

void ZoneTable::ResetIOCount(unsigned long zone)
{
    if (IOCountInRange("ResetIOCount", zone)) {
        qvAtomicSet32(m_entries[zone].SmallIOCount(), 0);
    }
}

unsigned long ZoneTable::GetIOCount(unsigned long zone)
{
    return IOCountInRange("GetIOCount", zone) ? qvAtomicGet32(m_entries[zone].SmallIOCount()) : 0;
}

void ZoneTable::setIOCount(unsigned long zone, unsigned long count)
{
    if (IOCountInRange("setIOCount", zone)) {
        qvAtomicSet32(m_entries[zone].SmallIOCount(), count);
    }
}

void ZoneTable::SubIOCount(unsigned long zone, unsigned long amount)
{
    if (!IOCountInRange("SubIOCount", zone)) {
        return;
    }
    QV_ATOMIC32* count = m_entries[zone].SmallIOCount();
    if (qvAtomicGet32(count) >= amount) {
        qvAtomicSub32(count, amount);
    } else {
        qvAtomicSet32(count, 0);
    }
}

void ZoneTable::IncIOCount(unsigned long zone)
{
    if (!IOCountInRange("IncIOCount", zone)) {
        ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::INVALID_CLT_ENTRY_ZONE_NUMBER);
        if (InLabMode() != 0) {
            IXO_ASSERT_CMP("zone", zone, <, "m_number_entries", m_number_entries);
        }
        return;
    }
    ZoneTableEntry& entry = m_entries[zone];
    if (!entry.InUse()) {
        tracef(zoneTraceErrorFlow, "%s:%u [%s] IncIOCount: ZoneNumber %lu is not in use\n", __FILE__, __LINE__,
               vx::taskName(vx::taskIdSelf()), zone);
        ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::UNUSED_CLT_ENTRY_ZONE_NUMBER);
        if (InLabMode() != 0) {
            IXO_ASSERT("m_entries[zone].InUse()", entry.InUse());
        }
        return;
    }
    if (entry.GetSmallIOCount() < kSmallIOCountLimit) {
        qvAtomicInc32(entry.SmallIOCount());
    }
}
