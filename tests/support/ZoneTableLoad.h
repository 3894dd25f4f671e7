// The zone table's load as the zone manager's pack load runs it, for the
// zone table's own tests: the table lock held exclusively by the loading
// thread (one the process made), the load's tracker committed after.
#pragma once

#include <gtest/gtest.h>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonetable/ZoneTable.h"

namespace zonetabletest {

inline StatusCode loadAsThePackLoadDoes(ZoneTable& table)
{
    IOTracker iot(IOTracker::WRITE);
    StatusCode status = StatusCode::InternalError;
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&table.m_zone_table_lock);
        status = table.LoadZoneTable(iot);
    }
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return status;
}

} // namespace zonetabletest
