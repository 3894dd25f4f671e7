// What the zone table and the zone manager ask of the layout manager above
// them: repair passes, the rebuild of a failed copy, new data carried into
// a repair in progress, whether a relayout runs, and the interlock that
// keeps a repair off a zone write's piece. The layout manager registers its
// answers when the process image loads; without them nothing is repaired,
// rebuilt or carried, no relayout runs, and the interlock holds nothing.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"

class DataWindow;
class IOTracker;

class ZoneRelayout {
public:
    virtual ~ZoneRelayout() = default;

    // Posts a background repair pass and returns at once.
    virtual void InitiateBackgroundRepair() {}
    // Asks for copy dataCopy (0 the data, 1 the first redundancy, 2 the
    // second) of the zone block at zoneOffset to be rebuilt.
    virtual StatusCode InitiateBackgroundPatch(unsigned long, unsigned long, unsigned int, IOTracker&)
    {
        return StatusCode::Success;
    }
    // Carries data newly written to the zone into a repair of it in progress.
    virtual StatusCode UpdateRepairData(unsigned long, unsigned long, DataWindow&, IOTracker&)
    {
        return StatusCode::Success;
    }
    // A zone relayout is running (the layout manager's relayout flag).
    virtual bool RelayoutInProgress() { return false; }
    // While the layout manager repairs the zone, keep its copies off the
    // window's range of it from Enter to Leave.
    virtual void EnterRepairOverlap(unsigned long, unsigned long, DataWindow&) {}
    virtual void LeaveRepairOverlap(unsigned long, unsigned long, DataWindow&) {}

    // The interlock for the length of a scope.
    class AvoidRepairOverlapInstance {
    public:
        AvoidRepairOverlapInstance(unsigned long zone, unsigned long zoneOffset, DataWindow& window)
            : mRelayout(Registered<ZoneRelayout>::Get()), mZone(zone), mZoneOffset(zoneOffset), mWindow(window)
        {
            mRelayout.EnterRepairOverlap(mZone, mZoneOffset, mWindow);
        }
        ~AvoidRepairOverlapInstance() { mRelayout.LeaveRepairOverlap(mZone, mZoneOffset, mWindow); }
        AvoidRepairOverlapInstance(const AvoidRepairOverlapInstance&) = delete;
        AvoidRepairOverlapInstance& operator=(const AvoidRepairOverlapInstance&) = delete;

    private:
        ZoneRelayout& mRelayout;
        unsigned long mZone;
        unsigned long mZoneOffset;
        DataWindow& mWindow;
    };
};

inline ZoneRelayout& zoneRelayout() { return Registered<ZoneRelayout>::Get(); }
