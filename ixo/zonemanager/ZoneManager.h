// The zone manager: the zone layer of the loaded pack. It owns the zone
// table, reads and writes zone data over the regions of the logical disks
// with each zone's redundancy, serialises parity stripes with stripe locks
// taken in the region metadata tracker, and rebuilds data that a missing or
// failing disk no longer supplies.
//
//   ZoneManager.cpp          life cycle, consistency checks, small queries,
//                            the diagnostic handler
//   ZoneRequest.cpp          the checks every request starts with
//   ZoneRead.cpp             reads, column windows, seek statistics
//   ZoneWrite.cpp            writes and flushes
//   StripeLocks.cpp          stripe locks
//   ZoneRecovery.cpp         mirror and single-parity reconstruction
//   ZoneDRRecovery.cpp       dual-redundancy reconstruction
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <source_location>
#include <vector>

#include "ixo/debug/ManagerBase.h"
#include "ixo/debug/PerfLog.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/BinaryDiagFile.h"
#include "ixo/foundation/DataAccumulator.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/memory/BoundsCheckedArray.h"
#include "ixo/memory/SlabArray.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/zonetable/FreeRegions.h"
#include "ixo/zonetable/ZoneTable.h"

class CacheRangeTracker;
class CacheTrackerObject;
class DataWindow;
class IOTracker;
struct ZoneRequestChecks;

class ZoneManager : public ManagerBase {
    // First, so that the lock reference below is bound to a built table.
    ZoneTable m_zone_table;

public:
    // The zone table's lock: shared around every use of the table,
    // exclusively around every change of it.
    ExtendingLockObject& m_zone_table_lock = m_zone_table.m_zone_table_lock;

    // What a zone read or write carries; checked against the zone's
    // Metadata flag.
    enum ZMIOType : UINT32 { ZMIOUserData = 0, ZMIOMetadata = 1, ZMIOUnchecked = 2 };

    // The disks a zone count is taken over.
    enum DiskPool : UINT32 { TotalPool = 0, BulkPool = 1, FastPool = 2 };

    // The range-lock handle of one locked stripe piece, in entry 0.
    using StripeLockArray = SlabArray<CacheTrackerObject*, 6>;

    // The binary diagnostics file "ZoneTable.bin".
    // TODO(zonemanager): the zone manager's dump as its content.
    class ZoneTableBinaryDiags : public DiagnosticsUploadManager::BinaryDiagFile {
    public:
        ZoneTableBinaryDiags();
    };

    // The most data columns a stripe type has.
    static constexpr unsigned int kStripeColumnsMax = 12;
    // Bytes of the shared zero window.
    static constexpr UINT32 kZeroedWindowSize = 0x290000;
    // Reads and writes shorter than this count towards a zone's temperature.
    static constexpr UINT32 kSmallIOLimit = 0x80000;

    static ZoneManager* GetInstance();
    ~ZoneManager() override;

    // ---- life cycle (ZoneManager.cpp)
    StatusCode Initialize() override;
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;
    // Loads the pack with the zone table read-only: nothing is written.
    StatusCode LoadDiskPackReadOnly();
    // Check the three copies of the zone information structure and repair
    // the bad ones; the first bad copy's status is returned.
    StatusCode externalConsistencyCheck(std::ostream& os) override;
    StatusCode internalConsistencyCheck(std::ostream& os, bool verbose);

    StatusCode CanUseStripedZones(bool& allowed, IOTracker& iot);
    bool DualRedundancyEnabled(IOTracker& iot);
    StatusCode CheckZoneValid(const unsigned long& zone, IOTracker& iot);
    void SaveSimpleCachedZoneCounts(UINT32 transactional, UINT32 metadata, UINT32 fastMetadata, UINT32 degraded,
                                    UINT32 doubleDegraded, UINT32 selfMirrored, UINT32 mirrorOnly);
    StatusCode GetAllocatedZoneCount(UINT32& count, DiskPool pool) const;

    UINT32 GetCachedDegradedZoneCount() const { return mCachedDegradedZoneCount.load(); }
    UINT32 GetCachedDoubleDegradedZoneCount() const { return mCachedDoubleDegradedZoneCount.load(); }
    UINT32 GetCachedSelfMirroredZoneCount() const { return mCachedSelfMirroredZoneCount.load(); }
    UINT32 GetCachedMetaDataZoneCount() const { return mCachedMetaDataZoneCount.load(); }
    UINT32 GetCachedTransactionalZoneCount() const { return mCachedTransactionalZoneCount.load(); }
    UINT32 GetCachedFastMetaDataZoneCount() const { return mCachedFastMetaDataZoneCount.load(); }
    UINT32 GetCachedMirrorOnlyZoneCount() const { return mCachedMirrorOnlyZoneCount.load(); }
    UINT32 GetCachedInUseDisks() const { return mInUseDisks.load(); }
    UINT32 GetCachedCriticalDisksForZones() const { return mCriticalDisks.load(); }
    bool IsDiskExpectedMissing(UINT16 ld) const { return ld < 32 && (mMissingDisks.load() & (1u << ld)) != 0; }

    bool IsPackLoaded() const { return mPackLoaded; }
    bool ParallelIOsAllowed() const { return mParallelIOsAllowed.load(); }
    void SetParallelIOsAllowed(bool allowed) { mParallelIOsAllowed.store(allowed); }
    UINT8 GetStripeThreshold() const { return mStripeThreshold; }
    void SetStripeThreshold(UINT8 percent) { mStripeThreshold = percent; }
    // Zeros for writes and reconstruction; null before Initialize.
    DataWindow* GetZeroedWindow() const { return m_zeroed_window.get(); }

    ZoneTable& GetZoneTable() { return m_zone_table; }

    // The zone manager's state for the console and the diagnostics.
    // TODO(zonemanager): the timings, statistics and the zone table's dump.
    void Dump(std::ostream& os, bool verbose);
    // One zone's table entry, under the table's shared lock.
    void DumpZoneTableEntry(unsigned long zone, std::ostream& os);
    // Prints which zone and position a sector offset of the logical disk's
    // region belongs to, for the journal's printer of staged writes.
    // TODO(zonemanager): the primary ZIS copy, the zones searched, "not found".
    void DecodeRegion(unsigned short, unsigned long, unsigned long) {}

    // The console's error-injection sub-commands on the zone table's points.
    StatusCode enableZoneTableAPIInjectionPoint(const char* module, int argc, char** argv, std::ostream& os);

    // ---- zone reads (ZoneRead.cpp)
    StatusCode ReadData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot, ZMIOType type);
    // `locks`, when given, holds one stripe-lock array per region-boundary
    // piece, as LockStripes filled it.
    StatusCode ReadDataNoLock(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                              StripeLockArray** locks, ZMIOType type);
    StatusCode ReadDataDirect(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                              bool inPlace);
    // One region-boundary piece, in place; the caller holds its stripe lock.
    StatusCode ReadOriginalData(unsigned long& zone, unsigned long& offset, DataWindow& window, IOTracker& iot);
    // The in-place reads of a parity zone's two pieces [headOffset, +head)
    // and [tailOffset, +tail) (either may be empty), the ends of the lines a
    // write covers only in part, issued together; NotExecuted (nothing to
    // trust in either) when they cannot be, as with a disk missing: read
    // each with ReadOriginalData then. `meanwhile`, when given, runs while
    // the disks read, and not at all when the reads are not issued. The
    // caller holds the stripe lock of both.
    StatusCode ReadLineEnds(unsigned long zone, unsigned long headOffset, DataWindow& head, unsigned long tailOffset,
                            DataWindow& tail, IOTracker& iot, const std::function<void()>& meanwhile = nullptr);
    // Splits `window` (zone bytes from `offset`) into the `d` data-column
    // windows of the entry's stripe; regionOffsets[c] is the region offset
    // of column c's first byte (all ones for an empty column); BadMetadata
    // for an entry without data columns or stripe block.
    StatusCode CreateVerticalWindows(DataWindow* columns, unsigned long* regionOffsets, DataWindow& window,
                                     unsigned long offset, unsigned int d, const ZoneTable::ZoneTableEntry& entry);
    void UpdateUserIOSeekDistance(IOTracker& iot, unsigned long zone, unsigned long offset, unsigned long length,
                                  unsigned long regionBoundary);

    // ---- the checks every request starts with (ZoneRequest.cpp)
    // The zone's entry for a request of [offset, offset + length), after the
    // checks the request names: the lookup's failure, ZoneOverflow,
    // BadIOLength, CheckZMIOType's refusal or BadMetadata (no region
    // boundary, traced with the request's place `where`).
    StatusCode CheckZoneRequest(unsigned long zone, unsigned long offset, unsigned long length, ZMIOType type,
                                const ZoneRequestChecks& checks, ZoneTable::ZoneTableEntry& entry,
                                std::source_location where = std::source_location::current());
    // The I/O type against the zone's Metadata flag, for reads and writes
    // (ZMIOUnchecked passes): a mismatch is traced, counted as a global
    // error and answered with InvalidZoneNumber (an assertion in lab mode).
    StatusCode CheckZMIOType(const ZoneTable::ZoneTableEntry& entry, unsigned long zone, ZMIOType type);

    // ---- zone writes (ZoneWrite.cpp)
    StatusCode WriteData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot, ZMIOType type);
    StatusCode WriteDataNoLock(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                               StripeLockArray** locks, ZMIOType type);
    // One region-boundary piece whose stripe lock the caller holds; raises
    // `failures` by 1 per region not written, by 100 when nothing was.
    void WriteRegionData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                         UINT32& failures);
    StatusCode FlushZone(unsigned long zone, IOTracker& iot) const;
    // In the lab only (the host's bytes would reach crash logs and uploads),
    // once a minute: `text`, the zone and offset, and the window's first
    // 512 bytes on the error trace, before a serial I/O after a failed one.
    void DumpSerialIOData(const char* text, unsigned long zone, unsigned long offset, DataWindow& window);

    // ---- stripe locks (StripeLocks.cpp)
    // `locks` must be null: mirrored types leave it so.
    StatusCode LockStripe(unsigned long zone, unsigned long offset, unsigned long length, StripeLockArray*& locks,
                          IOTracker& iot);
    // Releases the piece's lock and clears `locks`; a null `locks` (a type
    // without stripe locks) is nothing to release.
    StatusCode UnlockStripe(unsigned long zone, StripeLockArray*& locks, IOTracker& iot);
    // One LockStripe per region-boundary piece into locks[0], locks[1], ...
    StatusCode LockStripes(unsigned long zone, unsigned long offset, unsigned long length, StripeLockArray** locks,
                           IOTracker& iot);
    StatusCode UnlockStripes(unsigned long zone, unsigned long offset, unsigned long length, StripeLockArray** locks,
                             IOTracker& iot);
    CacheRangeTracker* GetStripeLockTracker() const { return mStripeLockTracker; }

    // ---- mirror and single-parity reconstruction (ZoneRecovery.cpp)
    StatusCode ReadReconstructedData(unsigned long& zone, unsigned long& offset, DataWindow& window, IOTracker& iot);
    StatusCode RecoverHStripeBlock(DataWindow& out, unsigned int width, ZoneTable::ZoneTableEntry& entry,
                                   unsigned long offset, IOTracker& iot) const;
    StatusCode RecoverHStripeBlockWithData(DataWindow* columns, DataWindow& primaryParity, DataWindow& secondaryParity,
                                           unsigned int width, ZoneTable::ZoneTableEntry& entry, unsigned long offset,
                                           unsigned long length, unsigned int* missing, unsigned int missingCount,
                                           IOTracker& iot) const;
    unsigned int NumMissingStripeDataDisks(bool& parityPresent, ZoneTable::ZoneTableEntry& entry, unsigned int d,
                                           unsigned long offset, unsigned long length);

    // ---- redundancy verification (ZoneVerifyRedundancy.cpp)
    // The range [start, end) read as stored and rebuilt from redundancy,
    // up to three times: VerifyFailure when the two differ every time,
    // with a report on the console; Success when they agree or cannot be
    // compared (invalid zone, metadata transaction, unusable region, both
    // reads failed). A copy that cannot be read is queued for a patch.
    // `locks` is not used.
    StatusCode VerifyRedundancy(unsigned long& zone, unsigned long start, unsigned long end, StripeLockArray* locks,
                                IOTracker& iot);
    // The same with the zone-table lock held shared for the transaction.
    StatusCode LockAndVerifyRedundancy(unsigned long zone, unsigned long start, unsigned long end,
                                       StripeLockArray* locks, IOTracker& iot);

    // ---- dual-redundancy reconstruction (ZoneDRRecovery.cpp)
    StatusCode RecoverDRStripeBlockPrimary(DataWindow& out, UINT32 width, ZoneTable::ZoneTableEntry& entry,
                                           UINT32 offset, IOTracker& iot);
    StatusCode RecoverDRStripeBlockSecondary(DataWindow& out, UINT32 width, ZoneTable::ZoneTableEntry& entry,
                                             UINT32 offset, IOTracker& iot);
    StatusCode RecoverDRStripeBlockWithData(DataWindow* columns, DataWindow& p, DataWindow& q, UINT32 width,
                                            ZoneTable::ZoneTableEntry& entry, UINT32 offset, UINT32 length,
                                            unsigned int* missing, unsigned int missingCount, IOTracker& iot);

    // ---- missing disks
    // With true the missing-disk set becomes the disk pack manager's
    // missing list; with false it empties.
    void UpdateMissingDiskList(bool fromPack);

    // ---- zone health (ZoneHealth.cpp, ZoneUnusableRegions.cpp)
    // Whether any zone but zone one has lost redundancy.
    bool DegradedZones(IOTracker& iot);
    // A disk error the error policy found outside a zone I/O, in a region
    // of the zone manager: a new zone-table copy when the region holds one,
    // else a background patch of the zone block stored there. The type and
    // status are only reported.
    void outOfBandError(unsigned short ld, unsigned long region, ErrorPolicy::errorType type, StatusCode status);
    // Deletes the missing disks that hold nothing the pack still needs.
    void DeleteUnusedDisks(BgSched::BackgroundProcess& process);
    // Gives up the region holding copy `dataCopy` (0 data, 1 first, 2 second
    // redundancy) of the block at `zoneOffset`: its slot keeps the disk,
    // region number 0. The caller holds the zone-table lock; `ld` and
    // `region` name the region given up. ReadOnlyMode, the lookup's status,
    // InternalError when refused, the entry write's or the bad-region
    // count's failure.
    [[nodiscard]] StatusCode MarkRegionUnusable(UINT32 zone, UINT32 zoneOffset, UINT32 dataCopy, UINT16& ld,
                                                UINT32& region, IOTracker& iot);
    // The disk holds a zone-table copy or, by the last walk, a zone's region.
    bool DiskHoldsZoneData(UINT16 ld, IOTracker& iot);

    // ---- critical disks (ZoneCriticalDisks.cpp)
    // Disk sets are bitmaps, bit n for logical disk n (0 to 23).
    // The examined disks the pack cannot lose: those holding the only
    // reachable zone-table copy and those some zone cannot lose. A walk
    // that runs to its end rewrites the examined disks' bits of the cached
    // set; with `updateCounts` it also saves the zone counts and in-use set.
    UINT32 AreDisksCritical(UINT32 disks, bool stopAtFirst, bool report, bool updateCounts, IOTracker& iot,
                            BgSched::BackgroundProcess* process);
    // The examined disks this one zone cannot lose.
    UINT32 AreDisksCriticalForZone(const ZoneTable::ZoneTableEntry& entry, UINT32 disks, bool report, IOTracker& iot);
    // The disk holds a zone-table copy whose two sisters are on missing disks.
    bool IsZisCriticalDisk(UINT16 ld, bool report, IOTracker& iot);
    // Whether losing the disk would lose data; with `useCache` from the
    // last walk's set (and a live zone-table-copy check), else by a walk.
    bool IsCriticalDisk(UINT16 ld, bool report, IOTracker& iot, bool useCache, BgSched::BackgroundProcess* process);
    // In a pack of six available disks: `ld` is not critical, every other is.
    bool AllOtherDisksCritical(UINT16 ld, IOTracker& iot);
    // In a pack of six available disks: the slot's disk is critical and
    // every other disk is critical or already holds a region of the zone.
    bool AllSlotsWouldBeCritical(const ZoneTable::ZoneTableEntry& entry, UINT32 slot, IOTracker& iot);

    // ---- redundancy choice (ZoneRedundancyChoice.cpp)
    using RedundancyType = ZoneTable::ZoneTableEntry::RedundancyType;
    using FreeRegionsList = std::list<FreeRegions, SlabSTLAllocator<FreeRegions>>;
    using FreeRegionsArray = BoundsCheckedArray<FreeRegions, 6>;
    // Free regions every disk keeps back from ordinary zone allocation.
    static constexpr UINT64 kReservedRegions = 24;
    // Regions in one zone of the loaded pack; 0 with no pack's geometry.
    static UINT64 RegionsPerZone();
    // The most disks a choice looks at.
    static constexpr UINT32 kMaxChoiceDisks = 6;
    // The zone manager's one random source (tie modes, first disks); tests
    // seed it to replay a choice.
    UINT32 RandomBelow(UINT32 bound);
    void SeedRandom(UINT64 seed);
    // A fresh tie mode for FreeRegionsComparer: 0, 1 or 2.
    int DrawTieBreakMode() { return static_cast<int>(RandomBelow(3)); }
    // The widest type the pool's disks can carry now (`type` untouched
    // when none fits: OutOfSpace). `addReserve` opens the reserve.
    [[nodiscard]] StatusCode CalcBestRedundancy(RedundancyType& type, IOTracker& iot, bool addReserve, bool mirrorOnly,
                                                bool transactional);
    // The same over a list the caller built: sorted here with a fresh tie mode.
    [[nodiscard]] StatusCode CalcBestRedundancyUsingArray(std::vector<FreeRegions>& disks, RedundancyType& type,
                                                          IOTracker& iot, bool allowStripes, bool allowSelfMirrored);
    [[nodiscard]] StatusCode CalcBestRedundancyUsingArray(FreeRegionsArray& disks, RedundancyType& type, IOTracker& iot,
                                                          bool allowStripes, bool allowSelfMirrored);
    [[nodiscard]] StatusCode CalcBestRedundancyUsingList(FreeRegionsList& disks, RedundancyType& type, IOTracker& iot,
                                                         bool allowStripes, bool allowSelfMirrored);
    // The decision over disks sorted most free first (at most six):
    // instanced for the vector, the list and the bounded array.
    template <typename Collection>
    [[nodiscard]] StatusCode CalcBestRedundancyUsingSortedCollection(const Collection& disks, RedundancyType& type,
                                                                     IOTracker& iot, bool allowStripes,
                                                                     bool allowSelfMirrored);
    // The free regions of the pool's available disks, in list order; with
    // `addReserve` the reserve counts as free.
    std::vector<FreeRegions> PoolFreeRegions(IOTracker& iot, bool transactional, bool addReserve);

    // ---- region selection (ZoneRegionSelection.cpp)
    // The most regions one zone takes.
    static constexpr UINT32 kMaxZoneRegions = 72;
    // Choose the type, then take its regions (`regions` holds
    // kMaxZoneRegions) from the disks with most free regions.
    [[nodiscard]] StatusCode SelectRegions(RedundancyType& type, Region* regions, UINT16& count, IOTracker& iot,
                                           bool mirrorOnly, bool useReserve, bool metadata, bool transactional);
    // Take the regions of `type` (a mirror-only zone's stripe type
    // overridden to a mirror) from the front of the sorted `disks`; on a
    // failure every region taken is given back.
    [[nodiscard]] StatusCode SelectRegionsWithArray(RedundancyType& type, const std::vector<FreeRegions>& disks,
                                                    Region* regions, UINT16& count, IOTracker& iot, bool mirrorOnly,
                                                    bool metadata);
    // The disk's regions the zone manager may use: its available regions
    // less the page cache's recommended share.
    UINT64 GetTotalRegionsForZM(UINT16 ld, IOTracker& iot);
    // The first zone (never zone 1) on `source` and not on `excluded`;
    // InvalidZoneNumber when none.
    [[nodiscard]] StatusCode SelectZoneUsingDiskWithExclusion(UINT16 source, UINT16 excluded, UINT32& zone) const;

    // ---- zone one and region clean-up (ZoneOne.cpp)
    // Zone 1 holds no data: it is the working layout of the one relayout or
    // patch in progress, and is emptied when that ends.
    static constexpr unsigned long kZoneOne = 1;
    bool Zone0IsSelfMirrored(IOTracker& iot);
    // Writes `owner` into the recovery block of every region of the zone;
    // the last failing region's status (a missing disk's regions pass).
    [[nodiscard]] StatusCode SetZoneOwnership(unsigned long zone, RecoveryBlock::_ZISRecovery::_ZoneOwnership& owner,
                                              IOTracker& iot);
    // Frees zone A's regions that zone B does not also list, in the
    // caller's transaction; neither entry changes. `unfreed`, when given,
    // gets A's entry with only the slots whose regions the region manager
    // refused to free left in it: they are still allocated.
    [[nodiscard]] StatusCode FreeNonMatchingRegions(unsigned long& zoneA, unsigned long& zoneB, IOTracker& iot,
                                                    ZoneTable::ZoneTableEntry* unfreed = nullptr);
    // Empties zone one, freeing its regions that `zone` does not list (all
    // of them when `zone` is zone one); regions the region manager refuses
    // stay listed in zone one. A failed write of zone one frees nothing.
    [[nodiscard]] StatusCode EmptyZoneOne(unsigned long zone, IOTracker& iot);
    // At pack load: frees the regions only zone one lists and empties it,
    // in a transaction of its own.
    [[nodiscard]] StatusCode FreeZoneOneUniqueRegionsAndWipe();

    // ---- zone flags (ZoneFlags.cpp)
    // Set or clear one flag of an in-use zone, in every copy of the table
    // and in its regions' recovery blocks, the cached counts kept in step;
    // the lookup's or the entry write's failure changes nothing.
    [[nodiscard]] StatusCode SetMetadata(const UINT32& zone, IOTracker& iot, bool value);
    [[nodiscard]] StatusCode SetTransactional(const UINT32& zone, IOTracker& iot, bool value);
    [[nodiscard]] StatusCode SetMirrorOnly(const UINT32& zone, IOTracker& iot, bool value);
    // False when the zone cannot be looked up: IsMetadata and IsMirrorOnly
    // need it in use, IsTransactional and IsDegraded answer for any entry.
    bool IsMetadata(const UINT32& zone, IOTracker& iot);
    bool IsTransactional(const UINT32& zone, IOTracker& iot);
    bool IsMirrorOnly(const UINT32& zone, IOTracker& iot);
    bool IsDegraded(const UINT32& zone, IOTracker& iot);

    // ---- zone temperatures (ZoneIOCountAccess.cpp)
    // The small-I/O count of an in-use zone; the lookup's failure changes
    // nothing (GetIOCount answers 0).
    [[nodiscard]] StatusCode setIOCount(unsigned long zone, unsigned long count, IOTracker& iot);
    [[nodiscard]] StatusCode GetIOCount(unsigned long zone, unsigned long& count, IOTracker& iot);
    [[nodiscard]] StatusCode ResetIOCount(unsigned long zone, IOTracker& iot);

    // ---- zone creation, allocation and release (ZoneAllocation.cpp)
    // A new entry with a type and regions chosen for the flags; the caller
    // holds the zone-table lock for `iot`.
    [[nodiscard]] StatusCode CreateZone(UINT32& zone, IOTracker& iot, bool metadata, bool mirrorOnly,
                                        bool transactional, bool recordOwnership);
    // A bulk zone: a preinitialised entry first, then a released one, then
    // a new one; three attempts.
    [[nodiscard]] StatusCode AllocateZone(UINT32& zone, IOTracker& iot, bool recordOwnership);
    // A Metadata and MirrorOnly zone, from the fast disks when the bulk
    // disks have no room.
    [[nodiscard]] StatusCode AllocateMetadataZone(UINT32& zone, IOTracker& iot, bool recordOwnership);
    // A MirrorOnly and Transactional zone, from the bulk disks when the
    // fast disks have no room.
    [[nodiscard]] StatusCode AllocateTransactionalZone(UINT32& zone, IOTracker& iot, bool recordOwnership);
    // Zones 0 and 1 are never released. Regions that cannot be freed stay
    // listed in the released entry, for its next use to free.
    [[nodiscard]] StatusCode DeallocateZone(const UINT32& zone, IOTracker& iot);

    // ---- zone counts (ZoneCounts.cpp)
    [[nodiscard]] StatusCode GetAllocatedZoneCounts(UINT32& count, IOTracker& iot, DiskPool pool);
    // The zones the pool's disks could hold in all (stored in the pool's cache).
    [[nodiscard]] StatusCode GetPotentialZoneCount(UINT32& count, DiskPool pool, IOTracker& iot,
                                                   BgSched::BackgroundProcess* process);
    [[nodiscard]] StatusCode GetPotentialZoneCounts(UINT32& count, IOTracker& iot, DiskPool pool,
                                                    BgSched::BackgroundProcess* process);
    [[nodiscard]] StatusCode GetPotentialZoneCountExcludingDisk(UINT32& count, UINT16 ld, IOTracker& iot);
    // The simulation over `disks` (raw counts, reserve included); with
    // `stripesAndReservations` the existing mirror-only zones are placed
    // first and stripes are allowed.
    [[nodiscard]] StatusCode GetPotentialZoneCountUsingBCArray(UINT32& count, FreeRegionsArray& disks,
                                                               bool stripesAndReservations, IOTracker& iot,
                                                               BgSched::BackgroundProcess* process);
    // The cached potential count, computed when it is 0.
    UINT32 GetCachedPotentialZoneCount();
    UINT32 GetCachedPotentialBulkZoneCount() const { return mCachedPotentialBulkZoneCount.load(); }
    UINT32 GetCachedPotentialFastZoneCount() const { return mCachedPotentialFastZoneCount.load(); }
    // All ones until the first whole-pack physically-free count.
    UINT32 GetCachedPhysicallyFreeZoneCount() const { return mCachedPhysicalFreeZoneCount.load(); }
    [[nodiscard]] StatusCode GetZoneCounts(UINT32& potential, UINT32& allocated, IOTracker& iot, bool useCache,
                                           DiskPool pool, BgSched::BackgroundProcess* process);
    [[nodiscard]] StatusCode GetPotentialSelfMirroredZoneCount(UINT32& count, BgSched::BackgroundProcess* process);
    // The zones the pool's free regions could still hold.
    [[nodiscard]] StatusCode GetPhysicalFreeZoneCount(UINT32& count, DiskPool pool, IOTracker& iot,
                                                      BgSched::BackgroundProcess* process);
    [[nodiscard]] StatusCode GetPhysicalFreeOverallZoneCount(UINT32& count, IOTracker& iot, DiskPool pool,
                                                             BgSched::BackgroundProcess* process);
    [[nodiscard]] StatusCode GetFreeZoneCount(UINT32& count, IOTracker& iot, DiskPool pool);
    // After a relayout or patch replaced an in-use entry.
    void AdjustSimpleCachedZoneCounts(const ZoneTable::ZoneTableEntry& oldEntry,
                                      const ZoneTable::ZoneTableEntry& newEntry);

    // ---- statistics, printed by the dump
    enum Timing : unsigned {
        kAllocationTimings,
        kDeallocationTimings,
        kReadUserTimings,
        kWriteUserTimings,
        kReadMetaTimings,
        kWriteMetaTimings,
        kWriteRegionOnProcTimings,
        kAreDisksCriticalTimings,
        kAreDisksCriticalOnProcTimings,
        kPhysicalFreeZoneCountTimings,
        kPotentialZoneCountTimings,
        kPotentialSelfMirroredTimings,
        kPotentialZoneLoopTimings,
        kPotentialRegionLoopTimings,
        kMetadataZoneCountTimings,
        kTimingCount
    };
    static const char* const kTimingLabels[kTimingCount];
    PerfAccumulator mTimings[kTimingCount];
    DataAccumulator mSeekDistances;
    LinearAccumulator mZoneCrossings{1};
    LinearAccumulator mBackwardsJumps{1};
    LinearAccumulator mRegionCrossings{1};
    PerfLog::IOStat mReadStats;
    PerfLog::IOStat mWriteStats;

    std::atomic<UINT64> mStripeWriteCount{0};
    std::atomic<UINT64> mStripeLinesWritten{0};
    std::atomic<UINT64> mReadModifyWriteCount{0};

private:
    ZoneManager();
    ZoneManager(const ZoneManager&) = delete;
    ZoneManager& operator=(const ZoneManager&) = delete;

    // The in-place reads of ReadOriginalData by kind of redundancy
    // (ZoneRead.cpp): mirrors from the fastest copy, mirrored stripes
    // column by column, parity stripes in whole lines when a column is on
    // a missing disk, then serially with each failed column rebuilt.
    StatusCode ReadMirroredData(const ZoneTable::ZoneTableEntry& entry, unsigned long zone, unsigned long offset,
                                DataWindow& window, IOTracker& iot);
    StatusCode ReadMirroredStripeData(const ZoneTable::ZoneTableEntry& entry, unsigned long zone, unsigned long offset,
                                      DataWindow& window, IOTracker& iot);
    StatusCode ReadParityStripeData(const ZoneTable::ZoneTableEntry& entry, unsigned long zone, unsigned long offset,
                                    DataWindow& window, IOTracker& iot);
    StatusCode ReadStripeLinesParallel(ZoneTable::ZoneTableEntry& entry, unsigned long zone, unsigned long offset,
                                       DataWindow& window, IOTracker& iot, bool withParity, bool parityPresent,
                                       unsigned int missing);
    StatusCode ReadStripeColumnsSerially(ZoneTable::ZoneTableEntry& entry, unsigned long zone, unsigned long offset,
                                         DataWindow& window, IOTracker& iot);

    // Common walk of the two consistency checks.
    StatusCode CheckAndRepairCopies(std::ostream& os, bool last);

    // Zone health's steps (ZoneHealth.cpp, ZoneUnusableRegions.cpp).
    // Writes the entry with the slot's region number 0, then invalidates
    // the region's recovery block, refreshes the critical-disk map and
    // counts a bad region of its disk.
    [[nodiscard]] StatusCode GiveUpRegion(UINT32 zone, ZoneTable::ZoneTableEntry& entry, unsigned int slot, UINT16& ld,
                                          UINT32& region, IOTracker& iot);

    // ---- the steps of zone flags, allocation and counts
    StatusCode SetZoneFlag(const UINT32& zone, IOTracker& iot, UINT32 flag, bool value);
    // The entry for a query; false (traced) when it cannot be looked up.
    bool LookupForQuery(const UINT32& zone, IOTracker& iot, bool raw, ZoneTable::ZoneTableEntry& entry);
    // Zones 0 and 1 of a new pack, each in a transaction of its own.
    StatusCode CreateNewPackZones();
    // The full count of the zone table into the simple cached counts.
    void CountZoneTable();
    StatusCode AllocateZoneAttempt(UINT32& zone, IOTracker& iot, bool recordOwnership);
    StatusCode AllocatePreinitializedZone(UINT32& zone, IOTracker& iot, bool recordOwnership);
    StatusCode ReuseReleasedZone(UINT32& zone, IOTracker& iot, bool recordOwnership);
    // A new zone's entry the table would not write: its regions given back
    // and `previous` in its place.
    void UndoNewZone(const ZoneTable::ZoneTableEntry& entry, const ZoneTable::ZoneTableEntry& previous, IOTracker& iot);
    StatusCode SetTransactionalOrRelease(const UINT32& zone, IOTracker& iot, bool value);
    // The entry's regions that a release freed are allocated again.
    void ReclaimFreedRegions(const ZoneTable::ZoneTableEntry& entry, IOTracker& iot);
    // The rate-limited error lines share one limiter.
    bool WarnAllowed();
    void TraceRegionsRefused(const StatusCode& status);

    static void RaiseCount(std::atomic<UINT32>& count);
    // Lowering a zero count is a broken invariant unless `zeroAllowed`.
    static void LowerCount(std::atomic<UINT32>& count, const char* name, bool zeroAllowed);
    static void ShiftCount(std::atomic<UINT32>& count, const char* name, bool before, bool after);
    // Each cached count goes up or down as the zone's entry enters or
    // leaves what it counts.
    void ShiftCachedCounts(const ZoneTable::ZoneTableEntry& before, const ZoneTable::ZoneTableEntry& after);

    // How one simulation takes its zone blocks, and its trace texts.
    struct BlockCount {
        bool allowStripes;
        bool allowSelfMirrored;
        bool balanceMirrors;
        const char* prefix;
        const char* running; // null: no running count
    };
    void SortMostFree(FreeRegionsArray& disks);
    // As many zones of `type` as the sorted disks hold at once.
    StatusCode TakeZoneBlock(FreeRegionsArray& disks, RedundancyType type, bool balanceMirrors, const char* prefix,
                             UINT32& block);
    // Blocks of the best type until none fits; `selfMirrored` counts the
    // SelfMirrored ones.
    StatusCode CountZoneBlocks(FreeRegionsArray& disks, const BlockCount& how, IOTracker& iot,
                               BgSched::BackgroundProcess* process, UINT32& count, UINT32* selfMirrored);
    // The existing mirror-only zones, one at a time; how many fitted.
    UINT32 PlaceMirrorOnlyZones(FreeRegionsArray& disks, IOTracker& iot, BgSched::BackgroundProcess* process);
    static StatusCode PoolDisks(DiskPool pool, std::vector<UINT16>& disks, IOTracker& iot);
    // The disks with the regions the zone manager may use (`total`) or
    // their free regions; at most six.
    FreeRegionsArray BlockOf(const std::vector<UINT16>& disks, bool total, IOTracker& iot);
    std::atomic<UINT32>& CachedPotential(DiskPool pool);
    UINT32 CachedOrCounted(DiskPool pool);
    static void TraceCountFailure(const char* what, bool physical, DiskPool pool, const StatusCode& status);
    StatusCode PotentialOfDisks(const std::vector<UINT16>& disks, IOTracker& iot, UINT32& count, const char* failure);

    CacheRangeTracker* mStripeLockTracker = nullptr;

    ReentrantLockObject mDeleteUnusedDisksLock{"deleteUnusedDisks", 30};
    WarnLimiter mWarnLimiter;
    ReentrantLockObject mWarningLock{"warning lock", 90};
    UINT8 mStripeThreshold = 0;
    bool mPackLoaded = false;
    std::atomic<bool> mParallelIOsAllowed{false};
    std::unique_ptr<DataWindow> m_zeroed_window;

    std::atomic<UINT32> mMissingDisks{0};
    std::atomic<UINT32> mInUseDisks{0};
    std::atomic<UINT32> mCriticalDisks{0};
    std::atomic<UINT64> mRandomState{0};

    std::atomic<UINT32> mPreviousIOZone{0};
    std::atomic<UINT32> mPreviousIOOffset{0};
    std::atomic<UINT32> mPreviousIOLength{0};

    std::atomic<UINT32> mCachedPotentialZoneCount{0};
    std::atomic<UINT32> mCachedPotentialBulkZoneCount{0};
    std::atomic<UINT32> mCachedPotentialFastZoneCount{0};
    std::atomic<UINT32> mCachedPhysicalFreeZoneCount{0};
    std::atomic<UINT32> mCachedDegradedZoneCount{0};
    std::atomic<UINT32> mCachedDoubleDegradedZoneCount{0};
    std::atomic<UINT32> mCachedSelfMirroredZoneCount{0};
    std::atomic<UINT32> mCachedMetaDataZoneCount{0};
    std::atomic<UINT32> mCachedTransactionalZoneCount{0};
    std::atomic<UINT32> mCachedFastMetaDataZoneCount{0};
    std::atomic<UINT32> mCachedMirrorOnlyZoneCount{0};

    std::unique_ptr<ZoneTableBinaryDiags> mZoneTableBinaryDiags;
};

// The diagnostic handler "ZoneManager", with which the read and write paths
// register their contexts (ZoneManager.cpp).
extern DiagnosticHandler ZoneManagerDiagnosticsHandler;

// A zone request while it runs, registered with ZoneManagerDiagnosticsHandler.
class ZMDataContext : public DiagnosticContext {
public:
    // Gone from the list before this part of it is destroyed.
    ~ZMDataContext() override { Unregister(); }
    void DisplayContext(std::ostream& os) override;

protected:
    ZMDataContext(const char* title, unsigned long zone, unsigned long offset, unsigned long length);

private:
    const char* mTitle;
    unsigned long mZone;
    unsigned long mOffset;
    unsigned long mLength;
};

class ZMReadDataContext : public ZMDataContext {
public:
    ZMReadDataContext(unsigned long zone, unsigned long offset, unsigned long length)
        : ZMDataContext("ZoneManager::ReadData() context", zone, offset, length)
    {
    }
};

// A zone allocation while it runs.
class ZMAllocateContext : public DiagnosticContext {
public:
    // Gone from the list before this part of it is destroyed.
    ~ZMAllocateContext() override { Unregister(); }
    ZMAllocateContext();
    void DisplayContext(std::ostream& os) override;
};

// A zone release while it runs.
class ZMDeallocateContext : public DiagnosticContext {
public:
    // Gone from the list before this part of it is destroyed.
    ~ZMDeallocateContext() override { Unregister(); }
    explicit ZMDeallocateContext(UINT32 zone);
    void DisplayContext(std::ostream& os) override;

private:
    UINT32 mZone;
};

class ZMWriteDataContext : public ZMDataContext {
public:
    ZMWriteDataContext(unsigned long zone, unsigned long offset, unsigned long length)
        : ZMDataContext("ZoneManager::WriteData() context", zone, offset, length)
    {
    }
};
