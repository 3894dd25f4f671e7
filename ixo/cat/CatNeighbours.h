// What the CAT asks of the layers above it: the scavenger ticker's tick,
// the host request manager's highest LUN number, the system's LUN limit
// and background-thread switch, the host LBA cache, the latency history of
// host writes, the reclaim work a LUN deletion pauses and informs, the host
// load and the calendar the CAT scanner consults. The system registers the
// answers when the process image loads (Registered<CatNeighbours>); the
// defaults are those of a unit with no host and no scavenger.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class CacheRangeTracker;
class IOTracker;

class CatNeighbours {
public:
    virtual ~CatNeighbours() = default;

    // The scavenger ticker's current 8-bit tick.
    virtual UINT8 ScavengerTick() { return 0; }
    // The host request manager's highest LUN number.
    virtual UINT32 HighestLun() { return 0; }
    // The system's LUN limit.
    virtual UINT32 MaxLuns() { return 16; }
    virtual bool BgThreadsAllowed() { return true; }
    // The host LBA cache; null when there is none.
    virtual CacheRangeTracker* HostLbaCache() { return nullptr; }
    // A host write through the CAT took `milliseconds`, for the system's
    // worst-latency history.
    virtual void RecordLatency(unsigned long) {}
    // The cluster scavenger's nested stop and its lifting.
    virtual void StopScavenger() {}
    virtual void ResumeScavenger() {}
    // The bitmap block updates monitor told of a deleted LUN, in the
    // deletion's transaction, and of the deletion's commit.
    virtual void MonitorDeleteLun(UINT32, IOTracker&) {}
    virtual void MonitorCompleteLunDelete(IOTracker&) {}
    // Host I/O operations per second, and whether a degraded relayout runs.
    virtual unsigned long HostIops() { return 0; }
    virtual bool RebuildInProgress() { return false; }
    // The calendar's wall-clock seconds, 0 when it cannot tell; its alarm
    // of a source: present, registered as a one-shot, expired (consumed).
    virtual long CalendarTime() { return 0; }
    virtual bool AlarmExists(UINT32) { return false; }
    virtual StatusCode RegisterOneShotAlarm(UINT32, long) { return StatusCode::InternalError; }
    virtual bool IsAlarmExpired(UINT32) { return false; }
};

inline CatNeighbours& catNeighbours() { return Registered<CatNeighbours>::Get(); }
