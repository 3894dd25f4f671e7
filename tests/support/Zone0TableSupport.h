// The Zone-0 info table of a new pack in the tests that form one without
// the system manager's start-up: while the clear-disk request holds, the
// table's load finds zone 0 blank and writes an empty table, as the first
// boot does. Run on a process thread, after the zone manager's load.
#pragma once

#include <gtest/gtest.h>

#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace zone0test {

inline void writeEmptyTable()
{
    SystemManager* system = SystemManager::GetInstance();
    ASSERT_TRUE(system->clearDiskRequested());
    if (system->pMetaDataTracker == nullptr) {
        system->pMetaDataTracker = new ZoneMetaDataTracker;
    }
    ASSERT_EQ(Zone0InfoTable::GetInstance().LoadDiskPack(false).value, StatusCode::Success);
}

} // namespace zone0test
