/*
 * Ties a journal set to a transaction's tracker: allocateSet hangs it on iot.set, flush and
 * getMaxPayloadNeeded work on it there, and deallocateSet ends and frees it. The single manager
 * instance is made here too, as is a one-shot spill failure that one call arms and another
 * consumes.
 */
#include "ixo/metajournal/J2Manager.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2IdentBlock.h"
#include "ixo/metajournal/J2Traces.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "ixo/metajournal/NvramPartitions.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

J2Manager* J2Manager::GetInstance()
{
    // Never destroyed: transactions may still end while the process exits.
    static J2Manager* instance = new J2Manager;
    return instance;
}

J2Manager::J2Manager() : mFlusherWakeSem(vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY)) {}

void J2Manager::InjectSpillError(UINT16 disk)
{
    mSpillErrorDisk = disk;
    mSpillErrorArmed = true;
}

bool J2Manager::TakeSpillError(UINT16 disk)
{
    // The disk is compared first, so a spill of another slot stops there and leaves the failure
    // armed. The exchange lets just one caller take it.
    return mSpillErrorDisk.load() == disk && mSpillErrorArmed.exchange(false);
}

void J2Manager::allocateSet(IOTracker& iot) const { iot.set = new J2set(iot.getID()); }

void J2Manager::deallocateSet(IOTracker& iot) const
{
    if (iot.set == nullptr) {
        return;
    }
    // A family that goes without its commit, or after a skipped one, still
    // ends its open set; its writes' ranges are clean again.
    const bool open = iot.set->isOpen();
    // A set that staged nothing, as a read's, has nothing to hand back.
    if (open || !iot.set->clids.empty()) {
        dropStaged(*iot.set);
    }
    if (open) {
        // True when a waiting sync has no further set to wait for; without syncDone it would go on
        // waiting.
        if (mOpenSets.close(*iot.set)) {
            syncDone();
        }
    }
    delete iot.set;
    // A second call then returns at the null check instead of deleting the set twice.
    iot.set = nullptr;
}

StatusCode J2Manager::flush(IOTracker& iot)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::flush " << std::endl;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::flush " << std::endl;
        return StatusCode::UnknownTransaction;
    }
    // Only a mark, or-ed in so that other flags survive; nothing is spilled here.
    iot.set->flags |= J2set::kFlushFlag;
    return StatusCode::Success;
}

StatusCode J2Manager::getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const
{
    // Set before the check, so a caller that gets NotFound reads 0 and not a stale value.
    payload = 0;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "J2::getMaxPayloadNeeded: transaction " << std::hex << iot.getID() << std::dec
                               << " not found" << std::endl;
        return StatusCode::NotFound;
    }
    payload = iot.set->maxPayload();
    return StatusCode::Success;
}
