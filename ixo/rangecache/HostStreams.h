// The host read streams the host LBA cache follows, per LUN: ten read
// stream slots (CacheAccessInfo), each carrying one sequential reader's
// read-ahead window, and one prefill stream (HostUberStream), the large
// region ahead of a reader that the prefill worker groups read into the
// cache. All positions and lengths are 512-byte host sectors; a read ends
// at its first LBA plus its length.
//
// The stream state of one LUN is guarded by the LUN's stream lock, taken
// after the process-wide master lock held shared (HostLbaTracker::
// StreamHold); the window generation counter, the waiter counts, the
// logins and the committed sectors are atomic because they are read and
// changed outside it.
#pragma once

#include <cstddef>
#include <ostream>

#include "ixo/foundation/Trace.h"
#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

class CacheTrackerObject;
class DataWindow;
class HostLbaTracker;
class ReentrantLockObject;

// The "readahead" trace switches, all off at start (HostStreams.cpp).
extern Trace ReadaheadTraceVRBLFlow;
extern Trace ReadaheadTraceVRBLFind;
extern Trace ReadaheadTraceVRBLCalc;
extern Trace ReadaheadTraceVRBLUber;
extern Trace ReadaheadTraceVRBHLow;
extern Trace ReadaheadTraceVRBLClear;
extern Trace ReadaheadTraceDiscard;
extern Trace ReadaheadTracePrefill;

// The calling task's name in brackets and a blank, the prefix of the
// read-ahead traces.
std::ostream& readaheadTaskPrefix(std::ostream& os);

// One read-ahead request, also the message of the prefill queues. The
// caller of the read-ahead decision passes it zeroed.
struct _readahead_element {
    // What the prefill machinery keeps of a prefill read.
    struct UberDetails {
        UINT32 cltRead;
        UINT64 firstRunStart;
        UINT32 firstRunLength;
    };

    UINT32 lun;
    UINT64 lba;
    // 0: nothing to do.
    UINT32 length;
    // The slot's opsIssued once this request was counted.
    UINT32 myOpNum;
    // The slot's windowGenNum when the request was made.
    UINT32 genNum;
    CacheTrackerObject* pCto;
    bool isUber;
    UberDetails uber;

    // "[LUN: ..., isUber: ...]", a prefill element with its run
    // (HlbatReadaheadStats.cpp).
    void Dump(std::ostream& os) const;
};
static_assert(sizeof(_readahead_element) == 48);
static_assert(offsetof(_readahead_element, lba) == 4 && offsetof(_readahead_element, length) == 12 &&
              offsetof(_readahead_element, myOpNum) == 16 && offsetof(_readahead_element, genNum) == 20 &&
              offsetof(_readahead_element, pCto) == 24 && offsetof(_readahead_element, isUber) == 28 &&
              offsetof(_readahead_element, uber) == 32);

// One read stream slot of a LUN. Slots are made with the tracker and never
// added or removed; the LUN's list keeps a re-assigned slot in ascending
// absStart order.
class CacheAccessInfo : public dNode {
public:
    // Zeroed, with its lock "eReadaheadLock" (renamed by the tracker after
    // its slot and LUN) and its two semaphores, empty.
    CacheAccessInfo();
    // Deletes the lock, the semaphores and the window.
    ~CacheAccessInfo() override;
    CacheAccessInfo(const CacheAccessInfo&) = delete;
    CacheAccessInfo& operator=(const CacheAccessInfo&) = delete;

    static constexpr unsigned long kReadaheadLockLevel = 17;

    // The next window generation number: the counter's old value plus one.
    static UINT32 NextWindowGenNum();
    // Shared by every slot of every LUN.
    static QV_ATOMIC32 windowGenNumId;

    // The LUN that last claimed the slot.
    UINT32 lun = 0;
    // The last host read matched to the stream.
    UINT64 rangeStart = 0;
    UINT64 rangeEnd = 0;
    // Host reads matched since the slot was assigned to this stream.
    UINT32 accesses = 0;
    UINT64 prefillStart = 0;
    // Where the stream's read-ahead territory begins; 0 for an idle slot.
    UINT64 absStart = 0;
    // How far read-ahead has been requested.
    UINT64 readAheadEnd = 0;
    ReentrantLockObject* readaheadLock;
    // First LBA whose data the window holds; 0: no window position.
    UINT64 windowStartLBA = 0;
    // Up to where read-ahead data has arrived.
    UINT64 windowEndLBA = 0;
    // The global transaction id at the last access: the LRU key.
    UINT64 transId = 0;
    UINT32 windowGenNum = 0;
    UINT32 opsIssued = 0;
    UINT32 opsCompleted = 0;
    // Superseded or trimmed: reads no further ahead.
    bool dontGrow = false;
    // The read-ahead data held for the stream; owned.
    DataWindow* window = nullptr;
    SEM_ID fillSem;
    SEM_ID waitForReadSem;
    QV_ATOMIC32 fillWaiters = 0;
    QV_ATOMIC32 waitForReadWaiters = 0;
    UINT32 cropCount = 0;
};

// A LUN's prefill stream. Its window is [CacheStart(), endLBA], both ends
// included.
class HostUberStream {
public:
    // How far a stream end lies beyond the position it is computed from,
    // before its alignment.
    static constexpr UINT64 kSpanSectors = 0x12000;
    // Stream ends are aligned down to 576 KiB.
    static constexpr UINT64 kGranuleSectors = 1152;
    // A new stream within this distance of a live one is refused.
    static constexpr UINT64 kOverlapSectors = 0x4800;
    // Prefill reads in flight per stream, and the longest one (4.5 MiB).
    static constexpr UINT32 kPrefillMaxIOs = 6;
    static constexpr UINT64 kPrefillMaxIOSize = 9216;

    // P + 73,728 rounded down to a whole granule.
    static UINT64 StreamEnd(UINT64 position) { return (position + kSpanSectors) / kGranuleSectors * kGranuleSectors; }
    UINT64 CacheStart() const { return orig + kSpanSectors <= endLBA ? endLBA - kSpanSectors : orig; }
    bool InWindow(UINT64 lba) const { return CacheStart() <= lba && lba <= endLBA; }

    // Starts the stream at x, the end of the host read that asked for
    // read-ahead; false when it is refused (counted). LUN's stream lock
    // held (HostStreams.cpp).
    bool MaybeCreateStream(const UINT64& x);
    // "[set: ..., totalIOs: ...]" (HostStreams.cpp).
    void Dump(std::ostream& os) const;
    // Sends the stream's next prefill read to its group's queue; false when
    // none may go now. LUN's stream lock held (HlbatPrefill.cpp).
    bool ScheduleOnePrefillIO();
    // ScheduleOnePrefillIO until it schedules nothing more.
    void ScheduleAllPrefillIOs();

    HostLbaTracker* parent = nullptr;
    UINT32 set = 0;
    // Where the stream was created.
    UINT64 orig = 0;
    // The furthest host read end seen inside the stream.
    UINT64 nextHostLBA = 0;
    // The end of the region the stream prefills.
    UINT64 endLBA = 0;
    UINT32 hits = 0;
    UINT32 lastHitTick = 0;
    bool valid = false;
    // Prefill reads in flight.
    UINT32 outstandingIOs = 0;
    bool cltUnreadPresent = false;
    // The last prefill read scheduled.
    UINT64 lastIOStart = 0;
    UINT64 lastIOEnd = 0;
    UINT32 totalIOs = 0;
};

// One of the four prefill worker groups, three workers on one queue; LUN n
// uses group n modulo 4.
struct PerWorkerGroupPrefillState {
    static constexpr UINT32 kNoOwner = 16;
    static constexpr int kQueueMessages = 16;
    static constexpr UINT32 kWorkers = 3;

    int workerTids[kWorkers] = {};
    // Elements of the owning LUN's prefill stream, by value.
    MSG_Q_ID prefillQ = nullptr;
    // The LUN that owns the group; kNoOwner until one claims it.
    QV_ATOMIC32 preFillLun = kNoOwner;
};
