// The answers to the CAT as registered, with a test's own in place of
// some: a subclass overrides what it changes. Registered for the object's
// life; the answers before it are back afterwards.
#pragma once

#include "ixo/cat/CatNeighbours.h"
#include "ixo/foundation/Registered.h"

// Forwards calls to the object registered when this one was built, so a subclass replaces single
// answers and the rest behave as before. Objects may nest, each forwarding to the one before it,
// and must then be destroyed in reverse order of construction.
class CatNeighboursOverride : public CatNeighbours {
public:
    // mBefore is bound before the body registers this object; bound afterwards, it would refer to
    // this object itself and every forward would recurse without end.
    CatNeighboursOverride() : mBefore(catNeighbours()) { Registered<CatNeighbours>::Set(this); }
    ~CatNeighboursOverride() override { Registered<CatNeighbours>::Set(&mBefore); }
    // A copy's destructor would put mBefore back while the original is still meant to answer.
    CatNeighboursOverride(const CatNeighboursOverride&) = delete;
    CatNeighboursOverride& operator=(const CatNeighboursOverride&) = delete;

    UINT8 ScavengerTick() override { return mBefore.ScavengerTick(); }
    UINT32 HighestLun() override { return mBefore.HighestLun(); }
    UINT32 MaxLuns() override { return mBefore.MaxLuns(); }
    bool BgThreadsAllowed() override { return mBefore.BgThreadsAllowed(); }
    CacheRangeTracker* HostLbaCache() override { return mBefore.HostLbaCache(); }
    // An override that only observes, as LatencyRecorder does, must call this version too, or the
    // system's latency history gets nothing.
    void RecordLatency(unsigned long milliseconds) override { mBefore.RecordLatency(milliseconds); }
    void StopScavenger() override { mBefore.StopScavenger(); }
    void ResumeScavenger() override { mBefore.ResumeScavenger(); }
    void MonitorDeleteLun(UINT32 lun, IOTracker& iot) override { mBefore.MonitorDeleteLun(lun, iot); }
    void MonitorCompleteLunDelete(IOTracker& iot) override { mBefore.MonitorCompleteLunDelete(iot); }
    unsigned long HostIops() override { return mBefore.HostIops(); }
    bool RebuildInProgress() override { return mBefore.RebuildInProgress(); }
    long CalendarTime() override { return mBefore.CalendarTime(); }
    bool AlarmExists(UINT32 source) override { return mBefore.AlarmExists(source); }
    StatusCode RegisterOneShotAlarm(UINT32 source, long seconds) override
    {
        return mBefore.RegisterOneShotAlarm(source, seconds);
    }
    bool IsAlarmExpired(UINT32 source) override { return mBefore.IsAlarmExpired(source); }

private:
    // Not owned: it must outlive this object, whose destructor registers it again.
    CatNeighbours& mBefore;
};
