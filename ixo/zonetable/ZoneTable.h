// The in-memory zone table of the loaded disk pack: one 456-byte entry per
// zone (the zone's redundancy type and regions, and the geometry that maps a
// zone offset to them), the table's part of the zone information structure
// (where its three on-disk copies lie, their version and generation, the
// pack-wide redundancy options), counters of the zones in use, the zone
// table lock and the error-injection points of the table's writers.
//
// ZoneTable.cpp holds the table in memory, ZoneTableEntry.cpp the entry and
// its geometry; the on-disk copies, their load and repair and the check live
// in the files named at their sections below.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <iosfwd>
#include <optional>
#include <vector>

#include "ixo/debug/ErrorInjection.h"
#include "ixo/diskpack/DiskBuffer.h"
#include "ixo/foundation/ByteOrder.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/regionmanager/RegionLayouts.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneTempSnapshot.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;
namespace zis {
struct HeaderFields;
}

class ZoneTableWindow;
class ZoneTable {
public:
    // Zones hold exactly this many regions' worth of data.
    static constexpr UINT32 kRegionsPerZoneData = 24;
    static constexpr UINT32 kMaxRegionSlots = kZoneRegionSlots;
    static constexpr UINT32 kMaxLogicalDisks = 24;
    static constexpr UINT32 kNumRedundancyTypes = 30;

    class ZoneTableEntry {
    public:
        enum RedundancyType : UINT32 {
            None = 0,
            SelfMirrored = kZoneSelfMirroredType,
            Mirrored = 2,
            // Types 3 to 6 have no name and are unsupported.
            HStripe3 = 7,
            HStripe4 = 8,
            HStripe5 = 9,
            HStripe7 = 10,
            HStripe9 = 11,
            Mirrored3 = 12,
            DRStripe4 = 13,
            DRStripe5 = 14,
            DRStripe6 = 15,
            DRStripe8 = 16,
            DRStripe10 = 17,
            MStripe4 = 18,
            MStripe6 = 19,
            MStripe8 = 20,
            MStripe12 = 21,
            M3Stripe6 = 22,
            M3Stripe9 = 23,
            M3Stripe12 = 24,
            PQStripe4 = 25,
            PQStripe5 = 26,
            PQStripe6 = 27,
            PQStripe8 = 28,
            PQStripe10 = 29,
            // An entry whose type has not been set.
            NotSet = 30,
        };

        enum ZoneFlags : UINT32 {
            MirrorOnlyFlag = 0x01,
            MetadataFlag = kZoneMetadataFlag,
            InUseFlag = 0x04,
            PreinitializedFlag = 0x08,
            InitCompleteFlag = 0x10,
            InitializingFlag = 0x20,
            TransactionalFlag = 0x40,
            RelayoutNeededFlag = 0x80,
            // The bits that have a meaning; the rest is carried, never read.
            DefinedFlags = 0xFF,
        };

        // The kinds of layout the types come in; every type of a family
        // keeps its data and redundancy the same way, at its own width.
        enum class Family {
            None,
            SelfMirrored,
            Mirrored,
            Mirrored3,
            HStripe,
            DRStripe,
            PQStripe,
            MStripe,
            M3Stripe,
            Unsupported
        };

        // Types 12 to 17 and 22 to 29.
        static constexpr UINT32 kDualRedundancyMask = 0x3FC3F000;

        ZoneTableEntry();
        ZoneTableEntry(const ZoneTableEntry& other);
        ZoneTableEntry& operator=(const ZoneTableEntry& other);

        static UINT32 GetDefaultStripeBlockSize(RedundancyType type);
        static UINT32 GetStripeWidth(RedundancyType type);
        static bool IsDualRedundancy(RedundancyType type);
        // Unsupported for types 3 to 6, NotSet and any value past it.
        static Family FamilyOf(RedundancyType type);
        // Stripes of parity columns (HStripe, DRStripe, PQStripe), stripes
        // of mirrored columns (MStripe, M3Stripe), and either.
        static bool IsParityStripe(Family family);
        static bool IsMirroredStripe(Family family);
        static bool IsStriped(Family family) { return IsParityStripe(family) || IsMirroredStripe(family); }

        UINT32 GetStripeWidth() const;
        UINT32 GetStripeDataWidth() const;
        UINT32 GetRegionCount() const;
        UINT32 GetRegionBoundary() const;
        UINT32 GetSuperStripeLineSize() const;
        bool UsesSuperStripe() const;
        bool DualRedundancy() const;

        // Store the slot of the block at the zone offset; ZM_UnusableRegion
        // (slot stored) when that slot's region number is 0, BadMetadata
        // (slot untouched) for a type without the rule.
        StatusCode CalculateDataRegion(unsigned long offset, unsigned int& slot) const;
        StatusCode CalculatePrimaryRedundancyRegion(unsigned long offset, unsigned int& slot) const;
        StatusCode CalculateSecondaryRedundancyRegion(unsigned long offset, unsigned int& slot) const;
        // The step from one offset of a walk over the zone's regions to the next.
        unsigned long NextRegionDelta(unsigned long offset) const;

        bool HasRegions() const;
        bool HasUnusableRegions() const;
        bool UsesDisk(UINT16 ld) const;
        bool UsesMissingDisk() const;
        // How many other members of the offset's stripe row are lost;
        // `which` 0 data, 1 first redundancy, 2 second redundancy.
        unsigned int IsDegradedRegion(unsigned long offset, UINT32 which) const;
        bool IsDegraded() const;
        bool IsDoubleDegraded() const;
        bool DiskIsCritical(const UINT16& ld, IOTracker& iot) const;
        bool CanPatch() const;
        // Equal but for the two statistics.
        bool Matches(const ZoneTableEntry& other) const;
        void GetRegionsPerLogicalDisk(UINT32 (&counts)[kMaxLogicalDisks]) const;
        StatusCode FreeAllRegions(IOTracker& iot) const;

        static std::ostream& DecodeRedundancyType(std::ostream& os, RedundancyType type);

        bool MirrorOnly() const { return (mFlags & MirrorOnlyFlag) != 0; }
        bool Metadata() const { return (mFlags & MetadataFlag) != 0; }
        bool InUse() const { return (mFlags & InUseFlag) != 0; }
        bool Preinitialized() const { return (mFlags & PreinitializedFlag) != 0; }
        bool InitComplete() const { return (mFlags & InitCompleteFlag) != 0; }
        bool Initializing() const { return (mFlags & InitializingFlag) != 0; }
        bool Transactional() const { return (mFlags & TransactionalFlag) != 0; }
        bool RelayoutNeeded() const { return (mFlags & RelayoutNeededFlag) != 0; }
        void SetMirrorOnly(bool on) { SetFlag(MirrorOnlyFlag, on); }
        void SetMetadata(bool on) { SetFlag(MetadataFlag, on); }
        void SetInUse(bool on) { SetFlag(InUseFlag, on); }
        void SetPreinitialized(bool on) { SetFlag(PreinitializedFlag, on); }
        void SetInitComplete(bool on) { SetFlag(InitCompleteFlag, on); }
        void SetInitializing(bool on) { SetFlag(InitializingFlag, on); }
        void SetTransactional(bool on) { SetFlag(TransactionalFlag, on); }
        void SetRelayoutNeeded(bool on) { SetFlag(RelayoutNeededFlag, on); }
        void SetFlag(UINT32 mask, bool on) { mFlags = on ? (mFlags | mask) : (mFlags & ~mask); }

        RedundancyType GetRedundancyType() const { return static_cast<RedundancyType>(mRedundancyType); }
        Family GetFamily() const { return FamilyOf(GetRedundancyType()); }
        // The small-IO count, read and changed only atomically.
        UINT32 GetSmallIOCount() const;
        void SetSmallIOCount(UINT32 count);
        QV_ATOMIC32* SmallIOCount() { return &mSmallIOCount; }

        // The stored record, in its on-disk order (little-endian like the target).
        UINT32 mZoneNumber;
        UINT32 mRedundancyType;
        UINT16 mLogicalDisk[kMaxRegionSlots];
        UINT32 mRegionNumber[kMaxRegionSlots];
        UINT32 mFlags;
        UINT32 LastWrittenTimestamp;
        QV_ATOMIC32 mSmallIOCount;
        UINT32 mStripeBlockSize;
    };

    // Each type's rank: a higher rank is a stronger type.
    static const UINT8 RedundancyOrder[kNumRedundancyTypes];

    // The 56-byte version-9 header at byte 0 of a copy's region, in a
    // 4096-byte block.
    struct ZoneInfoStructureHeader {
        static constexpr UINT32 kMagic1 = 0x5461626C;
        static constexpr UINT32 kMagic2 = 0x5A6F6E65;
        static constexpr UINT32 kLength = 56;
        static constexpr UINT32 kVersion = 9;
        static constexpr UINT32 kBlockSize = 4096;

        LE32 mMagic1;
        LE32 mMagic2;
        LE32 mCRC;
        LE32 mHeaderLength;
        LE32 mVersion;
        LE32 mGeneration;
        LE16 mFlags;
        LE16 mPrimaryLD;
        LE16 mSecondaryLD;
        LE16 mTertiaryLD;
        LE32 mPrimaryRegion;
        LE32 mSecondaryRegion;
        LE32 mTertiaryRegion;
        LE32 mTableOffset;
        LE32 mEntryCount;
        LE32 mZoneSize;
    };

    // Option flags of the table header.
    static constexpr UINT32 kSelfMirroredZones = 0x8000;
    static constexpr UINT32 kDualRedundantZones = 0x4000;
    // Bytes from a copy's region start to entry 0 in tables made here.
    static constexpr UINT32 kDefaultTableOffset = 4096;
    static constexpr UINT32 kEntrySize = 456;
    // The small-IO count stops short of wrapping.
    static constexpr UINT32 kSmallIOCountLimit = 0xFFFFFF00;

    ZoneTable();
    ~ZoneTable();
    ZoneTable(const ZoneTable&) = delete;
    ZoneTable& operator=(const ZoneTable&) = delete;

    // The table in memory (ZoneTable.cpp). The caller holds m_zone_table_lock.
    StatusCode LookupZone(const unsigned long& zone, ZoneTableEntry& entry) const;
    StatusCode RawLookupZone(unsigned long zone, ZoneTableEntry& entry) const;
    StatusCode CheckZoneValid(const unsigned long& zone) const;
    bool compareZoneFlags(const unsigned long& zone, UINT32 mask) const;
    bool ZoneOneHasRegions() const;
    void UpdateZoneTableCounts(const ZoneTableEntry& newEntry, const ZoneTableEntry& oldEntry);
    StatusCode UpdateZoneTableEntryInMemory(const unsigned long& zone, const ZoneTableEntry& entry);
    // `ownership` names a 68-byte zone-ownership record, or is null.
    StatusCode UpdateZoneTableEntry(const unsigned long& zone, const ZoneTableEntry& entry, bool recordOwnership,
                                    IOTracker& iot, const void* ownership);
    StatusCode InsertEntry(ZoneTableEntry& entry, IOTracker& iot);
    StatusCode AddEntry(const ZoneTableEntry& entry);

    ErrorInjection& GetErrorInjection() { return mErrorInjection; }
    bool IsReadOnly() const { return mReadOnly; }
    void SetReadOnly(bool readOnly) { mReadOnly = readOnly; }
    bool IsLoaded() const { return m_zone_table_loaded; }

    unsigned long GetNumberEntries() const { return m_number_entries; }
    UINT32 GetZonesInUse() const { return mZonesInUse; }
    UINT32 GetBulkZonesInUse() const { return mBulkZonesInUse; }
    UINT32 GetInitializedZonesInUse() const { return mInitializedZonesInUse; }
    UINT32 GetBulkInitializedZonesInUse() const { return mBulkInitializedZonesInUse; }

    UINT32 GetFlags() const { return mFlags; }
    bool dualRedundancyAllowed() const { return (mFlags & kDualRedundantZones) != 0; }
    UINT32 GetVersion() const { return mVersion; }
    UINT32 GetGeneration() const { return mGeneration; }
    UINT32 GetTableOffset() const { return mTableOffset; }
    // Copy 0 primary, 1 secondary, 2 tertiary.
    UINT16 GetCopyDisk(unsigned int copy) const { return mCopyLD[copy]; }
    UINT32 GetCopyRegion(unsigned int copy) const { return mCopyRegion[copy]; }

    // Zone I/O counts, the zones' temperatures (ZoneIOCounts.cpp). A zone
    // out of range is traced and its count left alone. The caller holds
    // the table lock, shared at least: the counts change atomically.
    void ResetIOCount(unsigned long zone);
    // 0 for a zone out of range.
    unsigned long GetIOCount(unsigned long zone);
    void setIOCount(unsigned long zone, unsigned long count);
    // Subtracts, saturating at 0.
    void SubIOCount(unsigned long zone, unsigned long amount);
    // Adds one to an in-use zone's small-IO count, saturating.
    void IncIOCount(unsigned long zone);
    // Stores the time of the zone's latest write in its in-memory entry.
    // Writers hold the table lock shared, so the word is stored atomically.
    void SetLastWrittenTimestamp(unsigned long zone, UINT32 seconds)
    {
        if (InRange(zone)) {
            std::atomic_ref<UINT32>(m_entries[zone].LastWrittenTimestamp).store(seconds, std::memory_order_relaxed);
        }
    }

    // The temperature snapshot, the counts' store across restarts
    // (ZoneTempSnapshot.cpp). `now` is the board's time in seconds.
    // Finds or creates the snapshot area and checks its header.
    [[nodiscard]] StatusCode InitZoneTempSnapshot();
    // Writes every zone's count to the copy not written last. Unforced, at
    // most once in 7200 s and never waiting for another update; forced,
    // only once the pack load's restore has run.
    [[nodiscard]] StatusCode UpdateZoneTempSnapshotOnDisk(bool force);
    [[nodiscard]] StatusCode UpdateZoneTempSnapshotOnDisk(bool force, UINT32 now);
    // Sets the counts from the newest valid copy.
    [[nodiscard]] StatusCode RestoreZoneTempSnapshotFromDisk();
    [[nodiscard]] StatusCode RestoreZoneTempSnapshotFromDisk(UINT32 now);

    // The zone information structure (ZoneInfoStructure.cpp).
    bool ValidateZIS(ZoneInfoStructureHeader* header);
    StatusCode WriteZIS(bool updatePackIdentity, IOTracker& iot, bool primary, bool secondary, bool tertiary);
    StatusCode WriteZoneTable(unsigned int copy, IOTracker& iot);
    void SetUseSelfmirrored(bool enabled);
    void SetDualRedundancyMode(bool enabled);
    StatusCode TrimZoneTable(IOTracker& iot);

    // Finding, loading and repairing the copies (ZoneTableLoad.cpp).
    StatusCode LoadZoneTable(IOTracker& iot);
    StatusCode ReadZISGeneration(unsigned short ld, unsigned long region, unsigned long offset,
                                 unsigned long& generation, IOTracker& iot);
    StatusCode ReadZISAndTable(unsigned short ld, unsigned long region, unsigned long offset, IOTracker& iot);
    StatusCode RepairZoneTable(bool& primaryGood, bool& secondaryGood, bool& tertiaryGood, bool countBadRegion,
                               IOTracker& iot);
    void UnloadZoneTable();
    StatusCode FindZIS();

    // Keeping the copies safe (ZoneTableProtection.cpp): copies on missing
    // disks rebuilt elsewhere, copies that share a disk spread, copies on
    // disks short of free regions moved (not while a relayout runs). With a
    // null transaction each move runs in its own, under its own exclusive
    // hold of the lock; otherwise the caller holds the lock. The status of
    // the last move (Success when none was needed).
    StatusCode ZoneTableProtected(IOTracker* transaction);

    // The consistency check and the dump (ZoneTableCheck.cpp).
    StatusCode ConsistencyCheck(unsigned int copy, std::ostream& out, bool skipRecoveryBlocks);
    std::ostream& Dump(std::ostream& os, bool all) const;

    // Serialises the temperature snapshot's updates and restores.
    LockObject lZoneTempSnapLock{"lZoneTempSnapLock", 45};

    // Held shared around every use of the table, exclusively around every change.
    ExtendingLockObject m_zone_table_lock{"eZoneTableLock", 46};
    // Serialises marking regions unusable.
    LockObject lMarkRegionUnusableLock{"lMarkRegionUnusableLock", 51};

private:
    // The in-memory update's work, shared by the update with the copies.
    void ReplaceEntry(unsigned long zone, const ZoneTableEntry& entry);
    // Stores `entry` as zone `zone`, adjusting the counters.
    void ReuseEntry(unsigned long zone, ZoneTableEntry& entry);
    // Not `zone + 1 <= entries`: that wraps for the largest zone number.
    bool InRange(unsigned long zone) const { return zone < m_number_entries; }
    // The entry update's work on one copy (0 to 2); true when it took the entry.
    bool UpdateCopy(unsigned int copy, unsigned long zone, const ZoneTableEntry& entry, IOTracker& iot);
    // The zone recovery record in every usable region of the entry.
    void RecordOwnership(const ZoneTableEntry& entry, const void* ownership, IOTracker& iot);

    // The temperature snapshot's steps and working state.
    bool IOCountInRange(const char* operation, unsigned long zone) const;
    zonetemp::Header& ZoneTempHeader() const;
    StatusCode CreateZoneTempArea();
    StatusCode CheckZoneTempHeader();
    void PrintZoneTempHeader(UINT32 computedCRC) const;
    StatusCode WriteZoneTempHeader();
    StatusCode UpdateZoneTempSnapshotLocked();
    StatusCode WriteZoneTempCopy(unsigned int copy, UINT32& written);
    StatusCode RestoreZoneTempCopy(unsigned int copy);
    Zone0UserInfo mZoneTempEntry{};
    UINT32 mZoneTempHeaderSize = 0;
    diskbuffer::Buffer<UINT8> mZoneTempHeaderBuffer;
    diskbuffer::Buffer<UINT8> mZoneTempRecordBuffer;
    // The last update or restore; 0: never.
    UINT32 mLastZoneTempSnapshot = 0;

    bool mReadOnly = false;
    ErrorInjection mErrorInjection;

    std::deque<ZoneTableEntry> m_entries;

    // The table header: the in-memory side of the zone information structure.
    unsigned long m_number_entries = 0;
    UINT32 mZonesInUse = 0;
    UINT32 mBulkZonesInUse = 0;
    UINT32 mInitializedZonesInUse = 0;
    UINT32 mBulkInitializedZonesInUse = 0;
    UINT16 mCopyLD[3] = {0, 0, 0};
    UINT32 mCopyRegion[3] = {0, 0, 0};
    UINT32 mTableOffset = 0;
    UINT32 mFlags = 0;
    UINT32 mVersion = 0;
    UINT32 mGeneration = 0;

    bool m_zone_table_loaded = false;

    // The on-disk copies' steps (ZoneInfoStructure.cpp, ZoneTableLoad.cpp,
    // ZoneTableCheck.cpp).
    bool WriteZISCopy(unsigned int copy, DataWindow& block, bool updatePackIdentity, IOTracker& iot);
    StatusCode ReadValidHeader(unsigned short ld, unsigned long region, unsigned long offset,
                               std::array<UINT8, 4096>& block, IOTracker& iot);
    void TakeHeaderFields(const zis::HeaderFields& fields);
    StatusCode ReadEntries(unsigned short ld, UINT32 region, const zis::HeaderFields& fields,
                           UINT32 (&tally)[kMaxLogicalDisks], IOTracker& iot);
    StatusCode LoadEntry(UINT32 index, const ZoneTableEntry& entry, UINT32 (&tally)[kMaxLogicalDisks], IOTracker& iot);
    StatusCode CheckEntryRegions(ZoneTableEntry& entry, UINT32 (&tally)[kMaxLogicalDisks], IOTracker& iot);
    // Prints each present disk's regions in use by the zones against the
    // region manager's count.
    void ReportRegionTally(const UINT32 (&tally)[kMaxLogicalDisks], IOTracker& iot);
    StatusCode RewriteConvertedTable(const zis::HeaderFields& fields);
    void FreeOldCopy(UINT16 ld, UINT32 region, IOTracker& iot);
    bool ReplaceCopy(unsigned int copy, bool countBadRegion, IOTracker& iot);
    std::array<bool, 3> ChooseCandidates(const std::array<std::optional<UINT32>, 3>& generations);
    bool LoadCopy(unsigned int copy, UINT16 ld, UINT32 region, IOTracker& iot);
    StatusCode CreateZoneTable();
    StatusCode PlaceNewCopies(IOTracker& iot);
    StatusCode CheckAndRepairCopies();
    StatusCode CompareHeader(const zis::HeaderFields& disk, std::ostream& out) const;
    // How a check of a copy holds the table lock: the caller's hold all
    // through (given up for a moment every 5 seconds), or, for the load's
    // check, a shared hold of its own around each look at the table only.
    enum class CheckHold { Caller, EachZone };
    class HeldForCheck;
    // Where a check walks the copy's entries and what it reads beside them.
    struct EntryWalk {
        UINT16 ld;
        UINT32 region;
        CheckHold hold;
        // The table's generation when the header matched: a change ends
        // the walk of a check that holds the lock zone by zone.
        UINT32 generation;
        bool readRecoveryBlocks;
    };
    StatusCode CheckCopy(unsigned int copy, std::ostream& out, bool skipRecoveryBlocks, CheckHold hold);
    StatusCode CheckHeader(unsigned int copy, UINT16 ld, UINT32 region, zis::HeaderFields& disk, std::ostream& out,
                           IOTracker& iot);
    StatusCode CheckEntries(const EntryWalk& walk, const zis::HeaderFields& disk, UINT32 (&tally)[kMaxLogicalDisks],
                            bool& cutShort, std::ostream& out, IOTracker& iot);
    // One entry of the walk; `memory` gets the table's entry of a zone in use.
    StatusCode CheckEntryAt(const EntryWalk& walk, const zis::HeaderFields& disk, ZoneTableWindow& window,
                            unsigned long zone, UINT64& lastProgress, ZoneTableEntry& memory,
                            UINT32 (&tally)[kMaxLogicalDisks], bool& cutShort, std::ostream& out, IOTracker& iot);
    // Every 5 seconds of a check: the progress line and a moment without
    // the lock; true when the table changed meanwhile.
    bool ProgressPause(unsigned long zone, UINT64& lastProgress, std::ostream& out);
    // The on-disk entry against the table; `memory` gets the table's entry
    // of a zone in use.
    StatusCode CompareEntry(unsigned long zone, const ZoneTableEntry& onDisk, ZoneTableEntry& memory,
                            UINT32 (&tally)[kMaxLogicalDisks], std::ostream& out, IOTracker& iot);
    // The recovery blocks of the zones' regions, read side by side, and
    // each block's findings in zone and slot order; `zones` is emptied.
    void CheckRecoveryBlocks(std::vector<ZoneTableEntry>& zones, std::ostream& out, IOTracker& iot);
    void CheckRecoveryBlock(const ZoneTableEntry& entry, UINT32 slot, const RecoveryBlock& block, StatusCode status,
                            std::ostream& out, IOTracker& iot);
    StatusCode ReportFoundZIS(UINT16 ld, UINT64 sector, IOTracker& iot);
    void DumpZoneOwner(std::ostream& os, const ZoneTableEntry& entry) const;
};

std::ostream& operator<<(std::ostream& os, const ZoneTable::ZoneTableEntry& entry);

static_assert(sizeof(ZoneTable::ZoneTableEntry) == 456);
static_assert(offsetof(ZoneTable::ZoneTableEntry, mZoneNumber) == 0);
static_assert(offsetof(ZoneTable::ZoneTableEntry, mRedundancyType) == 4);
static_assert(offsetof(ZoneTable::ZoneTableEntry, mLogicalDisk) == 8);
static_assert(offsetof(ZoneTable::ZoneTableEntry, mRegionNumber) == 152);
static_assert(offsetof(ZoneTable::ZoneTableEntry, mFlags) == 440);
static_assert(offsetof(ZoneTable::ZoneTableEntry, LastWrittenTimestamp) == 444);
static_assert(offsetof(ZoneTable::ZoneTableEntry, mSmallIOCount) == 448);
static_assert(offsetof(ZoneTable::ZoneTableEntry, mStripeBlockSize) == 452);

static_assert(sizeof(ZoneTable::ZoneInfoStructureHeader) == 56);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mCRC) == 8);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mHeaderLength) == 12);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mVersion) == 16);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mGeneration) == 20);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mFlags) == 24);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mPrimaryLD) == 26);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mTertiaryLD) == 30);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mPrimaryRegion) == 32);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mTertiaryRegion) == 40);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mTableOffset) == 44);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mEntryCount) == 48);
static_assert(offsetof(ZoneTable::ZoneInfoStructureHeader, mZoneSize) == 52);
