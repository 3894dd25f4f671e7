// Driving the system's zone metadata cache as its snapshot users do, for
// tests on a pack: ranges read with the retain flag, and a snapshot taken
// as the snapshot thread takes one.
#pragma once

#include <gtest/gtest.h>

#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace zmdtsnaptest {

// A range read as metadata reads with the retain flag: onto the
// prefer-retain list.
inline void ReadRetained(ZoneMetaDataTracker& cache, UINT32 zone, UINT64 sector, UINT32 count)
{
    IOTracker iot(IOTracker::READ);
    iot.mFlags |= IOTracker::kShortReadNoReadahead;
    CacheTrackerObject* cto = nullptr;
    ASSERT_EQ(cache.LockAndLookupRange(zone, sector, count, cto, iot, 0, true, true, false, 0).value,
              StatusCode::Success);
    cache.UnlockRange(cto, false);
    (void)iot.commit(); // a read transaction has nothing to make durable
}

// A snapshot as a unit of work of the snapshot's background process; the
// ranges written and whether a list was made, where asked.
inline StatusCode Snap(ZoneMetaDataTracker& cache, UINT32* count = nullptr, bool* created = nullptr)
{
    BgSched::BackgroundProcess process(BgSched::BGP_ID_ZMDT_SNAP, "ZMDTSnap");
    process.Group().join();
    process.scheduler->start(&process, false, nullptr);
    bool made = false;
    const StatusCode status = cache.CreateZmdtSnap(process, count, made, false);
    process.scheduler->stop(&process, true, true, nullptr);
    process.Group().leave();
    if (created != nullptr) {
        *created = made;
    }
    return status;
}

} // namespace zmdtsnaptest
