// One host request as it travels from a transport through the dispatcher,
// the journal and the host-data cache down to the CAT. It sits with the
// host-data cache rather than with the request manager because the cache's
// and the CAT's paths read and fill it, and they stand below the manager.
// TODO(hostrequest): the request pool, printing by field and flag, and
// returnReadOnlyMode.
#pragma once

#include <atomic>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "platform/vx/vxTypes.h"

class CacheTrackerObject;
struct J1ReplayTag;

class ClientRequest {
public:
    // Bits of flags.
    static constexpr UINT32 VALID = 0x1;
    static constexpr UINT32 READER = 0x2;
    static constexpr UINT32 WRITER = 0x4;
    static constexpr UINT32 FUA = 0x10;
    static constexpr UINT32 DPO = 0x20;
    static constexpr UINT32 MGMT = 0x40;
    static constexpr UINT32 HOLD = 0x100;
    static constexpr UINT32 ACKED = 0x200;
    // The caller keeps the range locked after a read.
    static constexpr UINT32 DOLOCKS = 0x400;
    static constexpr UINT32 FASTPATH = 0x800;
    // The host has been answered already.
    static constexpr UINT32 RESP = 0x1000;
    static constexpr UINT32 KERNDONE = 0x4000;
    static constexpr UINT32 UNMAP = 0x8000;
    static constexpr UINT32 WRITESAME = 0x10000;
    static constexpr UINT32 ATS = 0x20000;
    static constexpr UINT32 XCOPY = 0x40000;
    static constexpr UINT32 UNCACHE = 0x80000;
    // The request still holds resources that its owner must release.
    static constexpr UINT32 RESREL = 0x100000;
    static constexpr UINT32 FASTRESPD = 0x200000;
    static constexpr UINT32 ABORT = 0x80000000;

    explicit ClientRequest(IOTracker::iotType type = IOTracker::READ) : iot(type) {}
    ClientRequest(const ClientRequest&) = delete;
    ClientRequest& operator=(const ClientRequest&) = delete;
    ~ClientRequest() { QV_ASSERT(!isResRel()); }

    bool isResRel() const { return (flags & RESREL) != 0; }
    UINT32 getJ1RefCount() const { return j1RefCount.load(); }

    // Host address and length in 512-byte sectors.
    UINT64 lba = 0;
    UINT32 lun = 0;
    UINT32 view = 0;
    UINT32 length = 0;
    UINT32 totalLength = 0;
    // Bytes (management) or blocks (data) not transferred.
    UINT32 resid = 0;
    DataWindow readWindow;
    DataStore* writeStore = nullptr;
    // The request's hold on its locked cached ranges.
    CacheTrackerObject* pCto = nullptr;
    IOTracker iot;
    StatusCode status = StatusCode::LastStatusCode;
    UINT32 flags = 0;
    J1ReplayTag* replayTag = nullptr;
    // One per journal tag that refers to the request.
    std::atomic<UINT32> j1RefCount{0};
    // Set when one of the request's journal tags was released after its
    // write-back; the release of its last tag then executes the replay tag
    // even when that tag itself was superseded. Cleared with that release.
    std::atomic<bool> j1WrittenBack{false};
    // The drain thread that dispatched the request's tags.
    UINT32 drainTask = 0;
    UINT64 creationTick = 0;
    int requestingTask = 0;
};
