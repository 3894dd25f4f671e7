// The host request manager: admits the hosts' I/O requests and answers
// them. Here it holds the counts of host I/O and of resource releases in
// flight (the performance log samples them) and the host I/O rate that the
// job scheduler's throttling reads.
// TODO(hostrequest): admitting and answering requests.
#pragma once

#include <atomic>

#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/scheduler/HostActivity.h"

class HostTransport;
class IOTracker;

class HRManager : public HostActivity {
public:
    static HRManager* GetInstance();

    // Opens the data fast path's semaphores and completion queues and
    // answers the job scheduler's question about host I/O from now on;
    // InitFailed when one cannot be opened.
    // TODO(hostrequest): start the request threads.
    StatusCode Initialize();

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
    // Host I/O requests admitted during the last complete second.
    unsigned long getIOPS() const;
    // Host I/O in the last second or in flight now.
    bool Busy() override;

    QV_ATOMIC32 inFlightIOs = 0;
    QV_ATOMIC32 inFlightResRels = 0;

    // A host transport's state change (0 up, 1 down, 2 and 3 updates that
    // keep the count) on interface `interface` (0 to 5): counts the
    // transports up and passes the state on to the listener.
    void transportChange(int state, int interface);
    UINT32 numTransportsUp() const { return static_cast<UINT32>(qvAtomicGet32(&transportsUp)); }
    // Waits, while no transport is up and the media is not ready, until the
    // request threads have paused and no host I/O or J1 tag remains.
    void drainHRM();
    bool isEsataUp() const;

    // The host may be told that the medium is ready.
    std::atomic<bool> mediaReady{false};
    // The interface of the last transport that went down (-1 none yet).
    std::atomic<int> lastTransportDown{-1};
    // The ticks host writes wait: the utilisation daemon's and the cluster
    // manager's throttles; the host requests received.
    // TODO(hostrequest): the request threads apply the throttles and count.
    std::atomic<UINT32> nonCMThrottleTicks{0};
    std::atomic<UINT32> cmThrottleTicks{0};
    std::atomic<UINT32> hostRequestsReceived{0};
    // The host requests admitted so far; the journal's drains compare two
    // readings to notice an idle host.
    UINT32 getRequestsAdmitted() const { return hostRequestsReceived.load(); }
    // Non-zero while host writes are refused for want of space; the cluster
    // manager reads it when it throttles.
    // TODO(hostrequest): set by the write path when an allocation fails.
    std::atomic<UINT32> noSpace{0};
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

    // The request threads have stopped taking requests.
    // TODO(hostrequest): set by the request threads; none runs, so none takes requests.
    std::atomic<bool> hrmPaused{true};
    // A disk pack is loaded and host I/O may be admitted.
    std::atomic<bool> mPackReady{false};
    // Writes still to be dropped by the test switch "hrm.corruptWrite".
    std::atomic<UINT32> mCorruptWritesLeft{0};

private:
    HRManager() = default;

    static constexpr int kTransportInterfaces = 6;
    mutable QV_ATOMIC32 transportsUp = 0;
    HostTransport* mTransport = nullptr;
    TransportStateListener mTransportStateListener = nullptr;
};
