// The layout manager: lays the pack's zones out over its disks, repairs
// degraded zones and moves zones when disks join or leave. Here it keeps
// the requests posted to it, in order, for its thread.
// TODO(layout): the layout thread, the repair and the relayouts.
#pragma once

#include <mutex>
#include <vector>

#include "ixo/debug/StatusCode.h"
#include "platform/vx/vxTypes.h"

class LayoutManager {
public:
    enum RequestKind : UINT32 { kBackgroundRepair = 0, kAddDisk = 1, kRemoveDisk = 2 };
    struct Request {
        RequestKind kind;
        UINT16 ld; // 0 for a repair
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

    // Non-zero while relayout work runs; read without a lock (the disk
    // power manager, the snapshot code).
    volatile UINT8 mRelayoutInProgress = 0;

private:
    LayoutManager() = default;

    void post(Request request);

    mutable std::mutex mLock;
    std::vector<Request> mRequests;
};
