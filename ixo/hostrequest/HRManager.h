// The host request manager: admits the hosts' I/O requests, stages them on
// the handler of their LUN group (management requests on the management
// queue), answers and releases them through their transport, and counts the
// requests in flight and the host I/O rate that background work backs off by.
#pragma once

#include <atomic>
#include <iosfwd>

#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/HRMTraces.h"
#include "ixo/scheduler/HostActivity.h"
#include "platform/vx/msgQLib.h"

class ClientRequest;
class HostRequest;
class HostTransport;
class IOTracker;
class HRMStatistics;

class HRManager : public HostActivity {
public:
    // The largest data request in 512-byte blocks (1 MiB), and the largest
    // management payload in bytes.
    static constexpr UINT32 MAX_INTERNAL_IO = 2048;
    static constexpr UINT32 kMaxMgmtBytes = 0x100000;
    // The 'mgmtDown' queue's depth.
    static constexpr int kMgmtQueueMessages = 1024;

    static HRManager* GetInstance();

    // Opens the data fast path's semaphores and completion queues, creates
    // the 'mgmtDown' queue and answers the job scheduler's question about
    // host I/O from now on; InitFailed on a second call or when one cannot
    // be opened.
    StatusCode Initialize();
    bool hasInitialised() const { return mHasInitialised; }

    // The one test of a host command's address, for admission, the
    // transports and the extended copy parser: InvalidLun for a LUN at or
    // above the LUNs the pack can hold or not created, CATM_LBAOutOfRange
    // for a range of `blocks` from `lba` that wraps or ends past the LUN's
    // maximum LBA; Success otherwise.
    StatusCode checkHostRange(UINT32 lun, UINT64 lba, UINT64 blocks);

    // Blocks until a management request arrives on 'mgmtDown'; null for a
    // null message.
    ClientRequest* getMgmtRequest();
    // Answers a finished admitted request through its transport: on the
    // fast path at once, otherwise only when it is LAST.
    void putResponse(ClientRequest& request, bool fastPath);
    // Finishes a held request: it leaves the in-flight count and its
    // transport gives back what it kept.
    void releaseRequest(ClientRequest& request);

    // The transport that answers the board queries; without one, each
    // query fails as when the kernel cannot be asked.
    void setTransport(HostTransport* transport) { mTransport = transport; }
    // Told of every transport state change; without one, changes are only
    // counted.
    using TransportStateListener = void (*)(int state);
    void setTransportStateListener(TransportStateListener listener) { mTransportStateListener = listener; }

    // Board queries, answered by the transport; InternalError when the
    // kernel cannot be asked.
    // Whether the unit started on battery.
    StatusCode getBattBootState(bool& onBattery);
    // The serial number text in a buffer of `size` bytes (at least 1).
    StatusCode getSerialNumber(char* buffer, unsigned long size);
    // The power-management flags word; 0 on failure.
    StatusCode getPMUFlagsState(int& flags);

    // Host I/O requests admitted and not yet answered.
    unsigned long getIoInFlight() { return qvAtomicGet32(&inFlightIOs); }
    // Resource releases (read data handed back to the host) not yet done.
    unsigned long getResRelInFlight() { return qvAtomicGet32(&inFlightResRels); }
    // Host data requests admitted during the last complete second (0 after
    // two seconds without one).
    unsigned long getIOPS() const;
    // The highest count of requests admitted within one second.
    UINT32 getMaxIops() const { return mMaxIops.load(); }
    // Host I/O in the last second or in flight now.
    bool Busy() override;
    // Warns (at most once a minute) of an I/O completed while in standby.
    void warnIfInStandby();

    // The performance-log statistics; made on the first call, never destroyed.
    HRMStatistics& statistics();
    // The timing report of every request accumulator, or (clear) their reset.
    void PerfInfo(std::ostream& os, bool verbose, bool clear);
    // The state dump; Dump forwards to it.
    void stateShow(std::ostream& os, bool verbose);
    void Dump(std::ostream& os, bool verbose) { stateShow(os, verbose); }
    // The console's per-component statistics commands: nothing to show or clear.
    void statsShow(std::ostream&) {}
    void statsClear(std::ostream&) {}

    QV_ATOMIC32 inFlightIOs = 0;
    QV_ATOMIC32 inFlightResRels = 0;

    // A host transport's state change (0 up, 1 down, 2 and 3 updates that
    // keep the count) on interface `interface` (0 to 5): counts the
    // transports up and passes the state on to the listener.
    void transportChange(int state, int interface);
    UINT32 numTransportsUp() const { return static_cast<UINT32>(qvAtomicGet32(&transportsUp)); }
    // Transports registered: each transport's initialisation adds one.
    std::atomic<UINT32> mRegisteredTransports{0};
    // Waits, while no transport is up and the media is not ready, until the
    // request threads have paused and no host I/O or J1 tag remains.
    void drainHRM();
    bool isEsataUp() const;

    // Host data requests are admitted (set by the pack's load).
    std::atomic<bool> mPackReady{false};
    // The host may be told that the medium is ready.
    std::atomic<bool> mediaReady{false};
    // The interface of the last transport that went down (-1 none yet).
    std::atomic<int> lastTransportDown{-1};
    // The ticks host writes wait at admission outside synchronous mode:
    // the utilisation daemon's and the cluster manager's throttles.
    std::atomic<UINT32> nonCMThrottleTicks{0};
    std::atomic<UINT32> cmThrottleTicks{0};
    // The host data requests admitted.
    std::atomic<UINT32> hostRequestsReceived{0};
    // The host requests admitted so far; the journal's drains compare two
    // readings to notice an idle host.
    UINT32 getRequestsAdmitted() const { return hostRequestsReceived.load(); }
    // Host writes are held back for want of space: either throttle is set.
    // The cluster manager reads it when it throttles.
    bool noSpace() const { return nonCMThrottleTicks.load() != 0 || cmThrottleTicks.load() != 0; }
    // Writes longer than 8 blocks still to be acknowledged and not done
    // (the developer's switch "hrm.corruptWrite").
    std::atomic<UINT32> mCorruptWritesLeft{0};
    // The deepest handler queue seen at staging since it was last printed.
    std::atomic<INT32> mMaxQueueDepth{0};
    // The 'mgmtDown' queue; null until Initialize.
    MSG_Q_ID mMgmtDownQueue = nullptr;
    // Never created nor set; printed as "up queue" and "HRM-up ID".
    MSG_Q_ID mUpQueue = nullptr;
    int mUpTaskId = 0;
    // Limits the transports' fast-path warnings, under mWarningLock.
    WarnLimiter mTransportWarnLimiter;
    ReentrantLockObject mWarningLock;

    // ---- LUNs (HRManagerLuns.cpp) ----
    // A new LUN in the CAT of maximum LBA `maxLba` (0: the pack's default),
    // unique id `uniqueId` (0: the CAT's next); maxLun raised to it and
    // saved, the transport and the management cache told. InternalError for
    // a LUN above mMaxLunSizeTiB; the CAT's status, or the commit's when the
    // CAT's records could not be committed.
    StatusCode createLun(UINT64 maxLba, bool notify, UINT16 uniqueId, bool backup);
    // Records the request (maxLba as given, 0 the default) in the record's
    // pending list; no LUN is made. InternalError for a LUN too large, a
    // record without a loaded pack or a full list.
    StatusCode createLunDeferred(UINT64 maxLba);
    // The CAT's delete of the LUN; maxLun lowered to the highest LUN left
    // and saved when it was the LUN deleted.
    StatusCode deleteLun(UINT32 lun, UINT16 uniqueId);
    // maxLun into the record, the pending list kept, in the caller's
    // transaction; a record that cannot be written is erased.
    StatusCode saveMaxLun(IOTracker& iot);
    // The record's pending list emptied.
    void clearPendingLunCreates();
    // At the pack's load: maxLun from the record (or the CAT when there is
    // no record; the default LUN when the CAT has none either), each LUN
    // given to the transport and the management cache, their CAT zones
    // made, then the pack ready for host I/O. The status of the last LUN
    // given to the transport, or the failure that stopped the load.
    StatusCode LoadDiskPack();
    // The pack no longer ready for host I/O and media access forbidden;
    // the transport's status.
    StatusCode UnloadDiskPack();
    // The console's LUN commands, once.
    static void registerLunCommands();

    // The record's place: entry 6 of the Zone-0 info table.
    static constexpr UINT32 kLunRecordEntry = 6;
    static constexpr UINT32 kLunRecordVersion = 1;
    static constexpr UINT32 kLunRecordBytes = 8192;
    // The largest LUN, in TiB, that mMaxLunSizeTiB may be set to.
    static constexpr UINT32 kMaxLunSizeLimitTiB = 64;

    // The highest LUN number in use, counted from 0.
    UINT32 maxLun = 0;
    // The largest LUN that createLun accepts, in TiB.
    UINT32 mMaxLunSizeTiB = kMaxLunSizeLimitTiB;
    // ---- end of LUNs ----

    // The transports' receive threads wait for the next command: set by
    // the data intake while it waits, cleared once it holds a command that
    // it may hand on.
    std::atomic<bool> hrmPaused{true};

private:
    friend class HostRequest;

    HRManager();

    // Counts a data request admitted in the current second.
    void countAdmitted();
    // Uses up one write of "hrm.corruptWrite"; false when none is left.
    bool takeCorruptWrite();
    // The write delay of the throttles outside synchronous mode.
    void throttleWrite() const;

    static constexpr int kTransportInterfaces = 6;
    bool mHasInitialised = false;
    mutable QV_ATOMIC32 transportsUp = 0;
    HostTransport* mTransport = nullptr;
    TransportStateListener mTransportStateListener = nullptr;
    WarnLimiter mStandbyWarnLimiter;
    std::atomic<UINT32> mIopsCurrent{0};
    std::atomic<UINT32> mIopsPrevious{0};
    std::atomic<UINT32> mMaxIops{1};
    std::atomic<UINT32> mIopsSecond{0};
};
