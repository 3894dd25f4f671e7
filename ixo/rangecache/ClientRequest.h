// One host request as it travels from a transport through the dispatcher,
// the journal and the host-data cache down to the CAT. It sits with the
// host-data cache rather than with the request manager because the cache's
// and the CAT's paths read and fill it, and they stand below the manager.
// The transports keep the objects in pools of their own.
#pragma once

#include <atomic>
#include <iosfwd>

#include "abi/kernelRtpRecords.h"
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
    // The request ends its host command; only such a request is answered.
    static constexpr UINT32 LAST = 0x8;
    static constexpr UINT32 FUA = 0x10;
    static constexpr UINT32 DPO = 0x20;
    static constexpr UINT32 MGMT = 0x40;
    // Must be clear when the request is released.
    static constexpr UINT32 CACHE = 0x80;
    static constexpr UINT32 HOLD = 0x100;
    static constexpr UINT32 ACKED = 0x200;
    // The caller keeps the range locked after a read.
    static constexpr UINT32 DOLOCKS = 0x400;
    static constexpr UINT32 FASTPATH = 0x800;
    // The host has been answered already.
    static constexpr UINT32 RESP = 0x1000;
    // The host request manager has admitted the request.
    static constexpr UINT32 HRM_IO = 0x2000;
    static constexpr UINT32 KERNDONE = 0x4000;
    static constexpr UINT32 UNMAP = 0x8000;
    static constexpr UINT32 WRITESAME = 0x10000;
    static constexpr UINT32 ATS = 0x20000;
    static constexpr UINT32 XCOPY = 0x40000;
    static constexpr UINT32 UNCACHE = 0x80000;
    // The request still holds resources that its owner must release.
    static constexpr UINT32 RESREL = 0x100000;
    static constexpr UINT32 FASTRESPD = 0x200000;
    static constexpr UINT32 PERFTEST = 0x400000;
    static constexpr UINT32 DEAD = 0x40000000;
    static constexpr UINT32 ABORT = 0x80000000;

    // The command block flags of a command that changes data: write, write
    // same, unmap, compare-and-write and extended copy.
    static constexpr UINT32 kDataChangingCommands =
        QV_CMD_WRITE | QV_CMD_WRITESAME0 | QV_CMD_UNMAP | QV_CMD_ATS | QV_CMD_XCOPY;

    explicit ClientRequest(IOTracker::iotType type = IOTracker::READ);
    ClientRequest(const ClientRequest&) = delete;
    ClientRequest& operator=(const ClientRequest&) = delete;
    ~ClientRequest();

    bool isRead() const { return (flags & READER) != 0; }
    bool isWrite() const { return (flags & WRITER) != 0; }
    bool isMgmt() const { return (flags & MGMT) != 0; }
    bool isCache() const { return (flags & CACHE) != 0; }
    bool isHold() const { return (flags & HOLD) != 0; }
    bool isHrmIo() const { return (flags & HRM_IO) != 0; }
    bool isResRel() const { return (flags & RESREL) != 0; }
    UINT32 getJ1RefCount() const { return j1RefCount.load(); }

    // True when the command changes data and the system holds the pack, or
    // the host's view of it, read-only: the transport answers ReadOnlyMode.
    static bool returnReadOnlyMode(const qvCmdBlock& command);
    // Whether the system refuses host changes now (read-only or host
    // read-only mode); the handlers ask it of a request that writes.
    static bool hostChangesRefused();

    // Host address and length: 512-byte blocks for data requests, payload
    // bytes for management requests.
    UINT64 lba = 0;
    UINT32 lun = 0;
    UINT32 view = 0;
    UINT32 length = 0;
    // The block count of the whole host command.
    UINT32 totalLength = 0;
    // Bytes (management) or blocks (data) not transferred.
    UINT32 resid = 0;
    DataWindow readWindow;
    DataStore* writeStore = nullptr;
    // Compare-and-write: the data to compare; freed by the handler that compares.
    DataStore* compareStore = nullptr;
    // The request's hold on its locked cached ranges.
    CacheTrackerObject* pCto = nullptr;
    // The request's transaction; its id is the request's "trans ID".
    IOTracker iot;
    StatusCode status = StatusCode::LastStatusCode;
    // The tick count at construction: the age of the oldest request.
    UINT32 startTick;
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

// Every field on a line of its own, then the flags by name; the stream's
// format is as it was afterwards.
std::ostream& operator<<(std::ostream& os, const ClientRequest& request);
