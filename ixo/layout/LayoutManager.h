// The layout manager: lays the pack's zones out over its disks, repairs
// degraded zones and moves zones when disks join or leave. Here it keeps
// the requests posted to it, in order, for its thread, and the background
// patches the zone layer asks for. It answers the zone layers' ZoneRelayout
// (LayoutManager.cpp), whose interlock keeps a repair off a zone write.
// TODO(layout): the layout thread, the repair and the relayouts.
#pragma once

#include <mutex>
#include <vector>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;

class LayoutManager {
public:
    enum RequestKind : UINT32 { kBackgroundRepair = 0, kAddDisk = 1, kRemoveDisk = 2 };
    struct Request {
        RequestKind kind;
        UINT16 ld; // 0 for a repair
    };
    // A copy of a zone block that failed and should be rebuilt: dataCopy 0
    // the data, 1 the first redundancy (mirror copy or P), 2 the second (Q).
    struct PatchRequest {
        unsigned long zone;
        unsigned long zoneOffset;
        unsigned int dataCopy;
        bool operator==(const PatchRequest&) const = default;
    };

    static LayoutManager* GetInstance();
    LayoutManager(const LayoutManager&) = delete;
    LayoutManager& operator=(const LayoutManager&) = delete;

    StatusCode Initialize() { return StatusCode::Success; }

    // Each posts its request and returns at once.
    void InitiateBackgroundRepair() { post({kBackgroundRepair, 0}); }
    void InitiateAddDisk(UINT16 ld) { post({kAddDisk, ld}); }
    void InitiateRemoveDisk(UINT16 ld) { post({kRemoveDisk, ld}); }

    // The requests not yet taken by the layout thread, oldest first.
    std::vector<Request> PendingRequests() const;

    // Gives up the region that holds copy dataCopy of the zone block at
    // zoneOffset, asks the data scrubber to scrub it and records a patch of
    // the zone; a refused marking is the answer and nothing is recorded.
    // The caller holds the zone-table lock.
    // TODO(layout): queue the patch to the repair thread and run it.
    StatusCode InitiateBackgroundPatch(unsigned long zone, unsigned long zoneOffset, unsigned int dataCopy,
                                       IOTracker& iot);
    // The patches asked for, oldest first.
    std::vector<PatchRequest> PatchRequests() const;

    // Carries data newly written to the zone into a relayout or repair of
    // it in progress.
    // TODO(layout): no relayout or repair runs, so there is nothing to carry.
    StatusCode UpdateRepairData(unsigned long zone, unsigned long zoneOffset, DataWindow& window, IOTracker& iot);

    // Cools every zone's temperature by one step.
    // TODO(layout): the zone temperatures the layout thread keeps.
    void CoolOffZones() {}

    // Non-zero while relayout work runs; read without a lock (the disk
    // power manager, the snapshot code).
    volatile UINT8 mRelayoutInProgress = 0;
    // The zone being relaid out carries the relayout flag of its zone-table
    // entry, copied when its relayout starts; read without a lock (the
    // journal's trans drain drains sooner while both are set).
    // TODO(layout): set and cleared by RelayoutZone.
    volatile bool mRelaidZoneFlagged = false;
    // Set while a rebuild of degraded zones runs; read without a lock.
    // TODO(layout): set and cleared by the repair thread.
    volatile bool mRebuildInProgress = false;

    // The mean temperature (small-I/O count) of the transactional tier's
    // zones; 0 when it has none.
    UINT32 GetTransTierAvgTemp();

private:
    LayoutManager() = default;

    void post(Request request);

    mutable std::mutex mLock;
    std::vector<Request> mRequests;
    std::vector<PatchRequest> mPatches;
};
