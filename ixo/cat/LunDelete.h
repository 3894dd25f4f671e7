// The deletion of LUNs. A delete detaches the LUN from the system's lookup
// table at once and parks its zone list, chunk bitmap and record in one of
// 16 slots of a Zone-0 entry of its own; the thread "LUNDelete"
// (background process 3) then rebuilds each parked LUN as LUN 0 of a
// private table, gives back the cluster of every CAT entry, frees the CAT
// zones and frees the slot. Every step is on disk, so a restart resumes.
//
// Lock order: eLunDelCtrlLock before the system table's rCLTLock; the host
// LBA cache's write-worker interlock is taken between them, never under
// rCLTLock. The cleanup's cluster and zone phases run without
// eLunDelCtrlLock, so that deletes can be queued meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "platform/vx/semLib.h"

class IOTracker;

class LunDelete {
public:
    static constexpr UINT32 MAX_DEL_LUNS = 16;
    static constexpr UINT32 SECTOR_SIZE = 512;
    static constexpr UINT32 kZone0Index = 13;
    static constexpr UINT32 kZone0Version = 2;
    static constexpr char kZone0Name[] = "LUN--DELCLT";
    // A slot record's flag: the cluster phase has finished.
    static constexpr UINT8 kClustersReclaimed = 1u << 0;
    // Bytes of the control header the CRC covers.
    static constexpr UINT32 kDefinedBytes = 352;

    // The thread's command word.
    enum Command : UINT32 { CommandExit = 0, CommandWait = 1, CommandScan = 2 };

    // The control header, the entry's first sector.
    struct ControlHeader {
        UINT32 version;
        UINT32 CRC;
        UINT32 cltDataLength;
        UINT32 numPending;
        UINT8 pending[MAX_DEL_LUNS];
        CATLunInfo lunInfo[MAX_DEL_LUNS];
        UINT32 maxLbaHigh[MAX_DEL_LUNS];
        UINT8 zero[SECTOR_SIZE - kDefinedBytes];

        UINT64 MaxLba(UINT32 slot) const
        {
            return static_cast<UINT64>(maxLbaHigh[slot]) << 32 | lunInfo[slot].maxLbaSupportedLow;
        }
    };

    // A private lookup table holding one deleted LUN as its LUN 0.
    class CLT : public CATLookupTable {
    public:
        CLT();
        ~CLT() override;
    };

    // What a cleanup is doing, for the lookup table's diagnostics report.
    class LUNCleanupContext : public DiagnosticContext {
    public:
        LUNCleanupContext(UINT32 oldLun, UINT64 maxLBA, UINT64 lba, UINT32 slot, UINT32 length, UINT64 totalReclaimed);
        ~LUNCleanupContext() override { Unregister(); }
        void DisplayContext(std::ostream& os) override;

    private:
        UINT32 oldLun;
        UINT64 maxLBA;
        UINT64 lba;
        UINT32 slot;
        UINT32 length;
        UINT64 totalReclaimed;
    };

    // How a cleanup ended: the slot freed, the slot left pending after a
    // failure (tried again later), or the work given up for an unload.
    enum class Cleanup { Done, LeftPending, Stopped };

    // Seconds the thread waits before it tries again a slot left pending.
    static constexpr UINT32 kRetrySeconds = 60;

    static LunDelete* GetInstance();
    LunDelete(const LunDelete&) = delete;
    LunDelete& operator=(const LunDelete&) = delete;

    // After the system table's zone-info data is read: the header loaded
    // (or made), the thread started and told to take up pending slots.
    // The thread waits while background threads are not allowed or no
    // pack is loaded.
    void LoadDiskPack();
    // The thread stopped (at the cleanup's next yield) and deleted; does
    // nothing when not loaded.
    void UnloadDiskPack();

    // Detaches the LUN from the system's table and queues it. InvalidLun
    // (beyond the limit or not in use), NoMoreLuns, LunIdMismatch,
    // OutOfSpace or a failed write; a refused delete changes nothing.
    [[nodiscard]] StatusCode deleteLun(UINT32 lun, UINT16 uniqueId);

    // Loaded and a slot in use; the scavenger waits for it.
    bool deletesPending() const;
    // The lowest slot in use.
    bool getSlotToCleanup(UINT32& slot) const;
    Cleanup cleanupLun(UINT32 slot, BgSched::BackgroundProcess* bgp);
    void lunDelThreadEntry();

    void readHeaderData();
    [[nodiscard]] StatusCode createZone0();
    [[nodiscard]] StatusCode writeHeaderData(IOTracker& iot);
    [[nodiscard]] StatusCode writeCltData(UINT32 slot, const UINT8* data, IOTracker& iot) const;
    [[nodiscard]] StatusCode writeCltData(UINT32 slot, const UINT8* data) const;
    [[nodiscard]] StatusCode readCltData(UINT32 slot, CLT& clt);

    void Dump(std::ostream& os, bool) const;
    void PerfInfo(std::ostream& os, bool summary, bool reset);

    // The state a test reads: a copy of the header, the slot payload
    // length and the thread's command word.
    ControlHeader Header() const;
    UINT32 cltDataLength() const { return mCltDataLength; }
    UINT32 command() const { return mCommand.load(); }

private:
    LunDelete();

    // The lowest slot in use from `from` on, under the lock.
    bool nextPendingSlot(UINT32 from, UINT32& slot) const;
    // The refusals of deleteLun read from the system's table, under rCLTLock.
    StatusCode checkLunToDelete(CATLookupTable& table, UINT32 lun, UINT16 uniqueId);
    // The host cache's data of the LUN dropped under its write-worker interlock.
    void dropHostCache(UINT32 lun);
    // deleteLun's steps from the lock on; the pauses are lifted by the caller.
    StatusCode queueLun(UINT32 lun, UINT16 uniqueId);
    StatusCode detach(CATLookupTable& table, UINT32 lun, UINT16 uniqueId, UINT32 slot, UINT8* saved);
    void repair(CATLookupTable& table, UINT32 lun, UINT32 slot, const UINT8* saved, const CATLunInfo& record,
                UINT32 maxLbaHigh);
    // The cleanup's phases; false when it must stop (an unload) or failed.
    bool reclaimClusters(CLT& clt, UINT32 slot, UINT32 oldLun, BgSched::BackgroundProcess* bgp, UINT64& totalReclaimed,
                         bool& failed);
    bool reclaimRun(CLT& clt, UINT32 slot, UINT32 oldLun, UINT64 maxLBA, ActiveCATEntries& run,
                    BgSched::BackgroundProcess* bgp, UINT64& totalReclaimed, bool& failed);
    void deleteZones(CLT& clt, UINT32 slot, BgSched::BackgroundProcess* bgp, UINT32& zonesDeleted, bool& refused,
                     bool& stopped);
    void freeSlot(UINT32 slot, UINT64 totalReclaimed, UINT32 zonesDeleted, UINT64 start);
    // A yield point of the cleanup: the chunk maybe given up, and whether
    // an unload asks the cleanup to stop.
    bool yieldStops(BgSched::BackgroundProcess* bgp);
    StatusCode writeHeaderInTransaction(const char* failure);
    StatusCode writeSectors(const void* data, UINT32 sectors, UINT32 offset, IOTracker& iot) const;
    StatusCode readSectors(void* data, UINT32 sectors, UINT32 offset) const;
    // The thread's scan of the pending slots; whether one was left pending.
    bool scanSlots(BgSched::BackgroundProcess& process);
    void runThread();
    void wake(Command command);
    ControlHeader& ctrl() const { return *mCtrl; }

    bool mLoaded = false;
    ControlHeader* mCtrl = nullptr;
    Zone0UserInfo mEntry = {};
    UINT32 mCltDataLength = 0;
    UINT32 mEntryLength = 0;
    int mThread = 0;
    SEM_ID mSemaphore = nullptr;
    std::atomic<UINT32> mCommand{CommandExit};
    mutable ExtendingLockObject eLunDelCtrlLock;
    PerfAccumulator mScavengeTimes;
};

static_assert(sizeof(LunDelete::ControlHeader) == LunDelete::SECTOR_SIZE);
static_assert(offsetof(LunDelete::ControlHeader, CRC) == 4 && offsetof(LunDelete::ControlHeader, cltDataLength) == 8 &&
              offsetof(LunDelete::ControlHeader, numPending) == 12 &&
              offsetof(LunDelete::ControlHeader, pending) == 16 && offsetof(LunDelete::ControlHeader, lunInfo) == 32 &&
              offsetof(LunDelete::ControlHeader, maxLbaHigh) == 288 &&
              offsetof(LunDelete::ControlHeader, zero) == LunDelete::kDefinedBytes);
