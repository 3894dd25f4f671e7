// The CAT lookup table (CLT): per LUN, which zones hold the LUN's CAT
// sectors and which chunks of those zones have been initialised. Its whole
// state is one area of zone 0 ("CATLooku"), kept in memory as an exact
// image: a header sector with one record per LUN, then each LUN's zone list
// and chunk bitmap. The lookup locks the CAT sectors of a host range in the
// zone metadata cache and copies their entries out, creating and
// initialising CAT zones on a write's first touch.
//
// Address of host sector h of a LUN: cluster c = h / sectors per cluster;
// CAT zone z = c / clusters per CAT zone, r = c mod clusters per CAT zone;
// CAT sector s = r / 73, entry e = r mod 73; chunk k = s /
// numberOfSectorsPerChunk, whose bit in the LUN's bitmap is z x
// chunksPerZone + k. Zone list[z] 0: the CAT zone does not exist yet.
//
// rCLTLock guards the zone lists, the bitmaps, the LUN records and the
// image. Order: rCLTLock before the zone metadata cache's locks; a lookup
// never waits for a CAT-sector range lock while holding rCLTLock.
//
// The members are implemented, by aspect, in:
//   CATLookupTable.cpp  model, geometry, life cycle
//   CltLookup.cpp       GetCATEntry, CAT zone creation, EnsureLUNsInit
//   CltZone0Area.cpp    the Zone-0 area: header, reads, writes, CleanCATZone
//   CltEntryUpdate.cpp  Update, Complete, FindCATEntryRuns, PopulateBfcSetup
//   CltCommands.cpp     reports and console commands
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <ostream>

#include "ixo/cat/CATEntries.h"
#include "ixo/cat/CATEntry.h"
#include "ixo/debug/ManagerBase.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/zonetable/HotZoneNeighbours.h"

class ClusterManager;
class IOTracker;
class ZoneMetaDataTracker;
struct Zone0UserInfo;

// The area is kept and written as the image it is on disk.
static_assert(std::endian::native == std::endian::little, "the Zone-0 area is little-endian");

// One LUN's record in the header.
struct CATLunInfo {
    static constexpr UINT8 CAT_LUNINFO_FLAG_BACKUP_LUN = 1u << 1;
    static constexpr UINT8 CAT_LUNINFO_FLAG_DISABLE_SCAVENGING = 1u << 2;

    // The LUN's CAT zone count; 0: the LUN is not in use.
    UINT32 numberOfZones;
    UINT8 flags;
    UINT8 reserved[3];
    UINT32 lunNumber;
    UINT32 maxLbaSupportedLow;
};
static_assert(sizeof(CATLunInfo) == 16);
static_assert(offsetof(CATLunInfo, flags) == 4 && offsetof(CATLunInfo, lunNumber) == 8 &&
              offsetof(CATLunInfo, maxLbaSupportedLow) == 12);

// The header sector; the CRC covers the first `size` bytes with CRC 0.
struct CATZoneInfoHeader {
    static constexpr UINT32 kMaxLuns = 16;
    static constexpr UINT32 CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN = 1u << 0;
    static constexpr UINT32 CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS = 1u << 1;
    // Bytes the CRC covers.
    static constexpr UINT16 kDefinedBytes = 382;

    UINT8 signature[8];
    UINT16 size;
    UINT16 version;
    UINT32 maxLuns;
    CATLunInfo lunInfo[kMaxLuns];
    UINT32 flags;
    UINT32 chunksPerZone;
    UINT32 CRC;
    UINT32 maxLbaHigh[kMaxLuns];
    UINT16 identifier[kMaxLuns];
    UINT16 nextIdentifier;
    UINT8 unused[512 - kDefinedBytes];

    // A LUN's maximum LBA, from its two halves.
    UINT64 MaxLba(UINT32 lun) const
    {
        return static_cast<UINT64>(maxLbaHigh[lun]) << 32 | lunInfo[lun].maxLbaSupportedLow;
    }
    void SetMaxLba(UINT32 lun, UINT64 lba)
    {
        lunInfo[lun].maxLbaSupportedLow = static_cast<UINT32>(lba);
        maxLbaHigh[lun] = static_cast<UINT32>(lba >> 32);
    }
};
static_assert(sizeof(CATZoneInfoHeader) == 512);
static_assert(offsetof(CATZoneInfoHeader, size) == 8 && offsetof(CATZoneInfoHeader, version) == 10 &&
              offsetof(CATZoneInfoHeader, maxLuns) == 12 && offsetof(CATZoneInfoHeader, lunInfo) == 16 &&
              offsetof(CATZoneInfoHeader, flags) == 272 && offsetof(CATZoneInfoHeader, chunksPerZone) == 276 &&
              offsetof(CATZoneInfoHeader, CRC) == 280 && offsetof(CATZoneInfoHeader, maxLbaHigh) == 284 &&
              offsetof(CATZoneInfoHeader, identifier) == 348 && offsetof(CATZoneInfoHeader, nextIdentifier) == 380 &&
              offsetof(CATZoneInfoHeader, unused) == CATZoneInfoHeader::kDefinedBytes);

class CATLookupTable : public ManagerBase {
public:
    static constexpr UINT32 MAX_LUNS = CATZoneInfoHeader::kMaxLuns;
    static constexpr UINT32 kMaxCATEntries = WriteCATEntries::kMaxEntries;
    static constexpr UINT32 kDefaultChunksPerZone = 3744;
    // The system's table: its Zone-0 info table entry, signature and version.
    static constexpr UINT32 kCLTZone0Index = 3;
    static constexpr char CLTSignature[] = "CATLooku";
    static constexpr UINT32 kSignatureBytes = 8;
    static constexpr UINT32 kZone0Version = 6;
    static constexpr UINT16 kFirstIdentifier = 1000;
    // Bytes of the whole area written in one transaction.
    static constexpr UINT32 kWritePieceBytes = 16384;
    static constexpr UINT32 kHeaderBytes = sizeof(CATZoneInfoHeader);

    // The lookup's kind: a write may create and initialise CAT zones.
    enum IoType : UINT32 { CLT_READ = 0, CLT_WRITE = 1 };

    // A timing accumulator of the reports.
    struct TimingAccumulator {
        static constexpr UINT32 kBuckets = 32;
        UINT32 samples = 0;
        UINT64 total = 0;
        UINT64 totalSquares = 0;
        UINT32 smallest = 0xFFFFFFFF;
        UINT32 largest = 0;
        UINT32 histogram[kBuckets] = {};
    };

    // The CAT zone table of the page-cache population: one per CAT zone.
    using PopulateBfcLookup_t = HotZoneNeighbours::PopulateBfcLookup_t;

    CATLookupTable();
    ~CATLookupTable() override;

    // The virtual forms do nothing: the work is in the forms with arguments.
    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override;
    // Frees the image and clears the loaded flag.
    StatusCode UnloadDiskPack() override;
    // Names the table's Zone-0 entry and signature; clears the loaded flag
    // and the image.
    StatusCode Initialize(UINT32 zone0Index, const char* signature);

    // ---- geometry ----
    // Sectors of one CAT chunk of the loaded pack, shared by every table;
    // the value lives with the range caches, which keep widened ranges
    // inside a chunk. 1 until a pack is loaded.
    static inline UINT32& numberOfSectorsPerChunk = CacheRangeTracker::catChunkSectors;
    static inline UINT32 chunksPerZone = kDefaultChunksPerZone;
    // 8 when a chunk is whole 4 KiB units, else 1: the cache reads' alignment.
    static inline UINT32 sectorsPerNativeSector = 1;

    // A CAT entry maps one cluster in 7 bytes; a sector holds whole entries.
    static constexpr UINT32 kCatEntryBytes = CATEntry::kBytes;
    static constexpr UINT32 kCatEntriesPerSector = 512 / kCatEntryBytes;
    // The loaded pack's cluster, in 512-byte sectors (0 until it is set).
    static UINT64 SectorsPerCluster() { return SystemDrivePackInfo.mClusterSectors; }

    // Takes the pack geometry (CopyDrivePackData) with `chunks` chunks per
    // CAT zone and computes from it every quantity below, the class-wide
    // chunk values and the area's sizes. The pack's zone and cluster sizes
    // must be set.
    void SetGeometry(UINT32 chunks);
    // The image of the area, zeroed and 32-byte aligned, catZoneInfoDataSize
    // bytes, with the LUNs' zone lists and bitmaps pointing into it;
    // InternalError when it cannot be allocated. Any earlier image is freed.
    StatusCode AllocateCATZoneInfoData();
    void FreeCATZoneInfoData();
    CATZoneInfoHeader& Header() { return *reinterpret_cast<CATZoneInfoHeader*>(catZoneInfoData); }
    const CATZoneInfoHeader& Header() const { return *reinterpret_cast<const CATZoneInfoHeader*>(catZoneInfoData); }

    // ---- LUNs ----
    // The LUN is below the header's LUN count and has CAT zones; with
    // takeLock under rCLTLock.
    bool HasLunBeenUsed(UINT32 lun, bool takeLock);
    // The LUN's maximum LBA as its record holds it.
    UINT64 GetMaxLbaSupported(UINT32 lun) { return Header().MaxLba(lun); }
    UINT32 NumberOfZones(UINT32 lun) { return Header().lunInfo[lun].numberOfZones; }

    // ---- lookup (CltLookup.cpp) ----
    // Locks the CAT sectors of n entries from hlba and copies the entries
    // into the caller's buffer; a write lookup first creates and initialises
    // what it touches. On Success the ranges stay locked until Complete.
    // n outside 1..4,624 is a broken invariant. A CAT zone index at or
    // beyond the LUN's CAT zone count (or Z): CLT_ZoneIndexOutOfRange with
    // nothing locked.
    [[nodiscard]] StatusCode GetCATEntry(CATEntries& entries, UINT32 lun, UINT64 hlba, UINT32 numberOfCATEntries,
                                         UINT32 ioType, IOTracker& iot);
    // Allocates a metadata zone as CAT zone `zoneIndex` of the LUN, records
    // it in the zone list, the zone's ownership and zone 0; the first failure.
    [[nodiscard]] StatusCode CreateCATZone(UINT32 lun, UINT32 zoneIndex, IOTracker& iot);
    // Creates every missing CAT zone of LUNs 0..lastLun, each in its own
    // transaction; the first failure. InternalError for a LUN beyond the
    // system's limit.
    [[nodiscard]] StatusCode EnsureLUNsInit(UINT32 lastLun);
    // The zone holding hlba's entry, when it exists.
    bool CltZoneForHlba(UINT32 lun, UINT64 hlba, UINT32& zone);
    // The chunks of the first and of the last sector of the range are set.
    bool IsChunkInitialized(UINT32 lun, UINT32 firstSector, UINT32 sectorCount, UINT32 zoneIndex);
    // A debugging check of one entry's zone and cluster: a broken invariant
    // when either is not valid.
    void AssertEntryZoneValid(const CATEntry& entry, const char* from, UINT32 index, UINT32 lun, UINT64 hlba,
                              UINT32 numSectors);

    // ---- update, completion and runs (CltEntryUpdate.cpp) ----
    // Copies the lookup's entries back into the locked sectors and writes
    // them in the caller's transaction; nothing without `update`.
    [[nodiscard]] StatusCode Update(CATEntries& entries, bool update, IOTracker& iot);
    [[nodiscard]] StatusCode Update(CATEntries& entries, IOTracker& iot, bool update)
    {
        return Update(entries, update, iot);
    }
    // Update, then the range locks released and the window emptied; a
    // failed write is a broken invariant. Once after every GetCATEntry.
    StatusCode Complete(CATEntries& entries, IOTracker& iot, bool update);
    // Advances the cursor to the next run of initialised chunks below
    // limitLba; false when there is none.
    bool FindCATEntryRuns(ActiveCATEntries& cursor, UINT64 limitLba, IOTracker& iot);
    // Every LUN's CAT zones sorted by zone, in a 32-byte aligned table the
    // caller frees (free); null with count 0 when there is none or it
    // cannot be allocated.
    void PopulateBfcSetup(PopulateBfcLookup_t*& table, unsigned long& count);
    static int CompareBfcLookupZones(const void* first, const void* second);

    // ---- the Zone-0 area (CltZone0Area.cpp) ----
    // The table's entry record (its version traced when not accepted);
    // with `create` an absent entry is made first, and the creation's
    // failure returned.
    [[nodiscard]] StatusCode GetCLTZone0InfoTable(bool create, Zone0UserInfo*& entry);
    // A new entry and a new, empty area, only while the disks are cleared:
    // CorruptedZone0Entry otherwise (the pack lacks its area), OutOfSpace
    // when zone 0 has no room, or the area's write failure.
    [[nodiscard]] StatusCode CreateCLTZone0InfoTable(Zone0UserInfo*& entry);
    [[nodiscard]] StatusCode InitCLTZone0InfoHeader(Zone0UserInfo& entry);
    // Entry versions 1 to 6 are read.
    static bool VersionAccepted(UINT32 entryVersion) { return entryVersion >= 1 && entryVersion <= kZone0Version; }
    // The whole area, CRC recomputed, in pieces of 16 KiB each committed on
    // its own; the first failure.
    [[nodiscard]] StatusCode WriteCATZoneInfoData();
    // `sectors` whole sectors of the image from `data` (sector-aligned in
    // it), to the same offset of the area, in the caller's transaction.
    [[nodiscard]] StatusCode WriteCATZoneInfoData(const UINT8* data, UINT32 sectors, IOTracker& iot);
    [[nodiscard]] StatusCode WriteCATZoneHeaderData(IOTracker& iot);
    [[nodiscard]] StatusCode ReadCATZoneInfoHeader(IOTracker& iot);
    [[nodiscard]] StatusCode ReadOneCATZoneInfoData(UINT32 lun, IOTracker& iot);
    [[nodiscard]] StatusCode ReadCATZoneInfoData(IOTracker& iot);
    // The chunks per zone found on disk; 0 when there is none.
    UINT32 ReadCATZoneChunksPerZone();
    // Zeros over the never-initialised chunks of the range, the disks
    // flushed, then their bits set and written; the first failure.
    [[nodiscard]] StatusCode CleanCATZone(UINT32 lun, UINT32 zoneIndex, UINT32 firstSector, UINT32 sectorCount,
                                          IOTracker& iot);
    // Rebuilds the header from the saved version-5 header; nothing written.
    StatusCode CopyHeaders();
    // The header's CRC recomputed.
    void SetHeaderCRC();

    // Load, upgrade, LUN creation and validation.
    // Loads the table for the pack: geometry, the header's check (and
    // upgrade), the LUN areas, the CAT zones' flags and ownership. Each
    // LUN's MaxAddressableLba becomes its maximum LBA plus `margin`. A
    // failed load leaves the table unloaded.
    [[nodiscard]] StatusCode LoadDiskPack(UINT32 margin);
    // A pack's legacy header without chunks per zone was written with these.
    static constexpr UINT32 kLegacyChunksPerZone = 3840;
    // Converts an older area to the current layout, the header sector in
    // the image; resumes one that an interruption left half done.
    [[nodiscard]] StatusCode upgradeZone0metadata();
    // Records a new LUN of maximum LBA `maxLba` in the first free record,
    // its zone list and bitmap zeroed, in the caller's transaction; `lun`
    // the record (the LUN limit when none). uniqueId 0 takes the next
    // identifier. NoMoreLuns; CATM_LBAOutOfRange when the LUN needs more
    // CAT zones than a zone list holds.
    [[nodiscard]] StatusCode createLun(UINT32& lun, UINT64 maxLba, UINT16 uniqueId, IOTracker& iot, bool unused,
                                       bool backup);
    // CAT zones a LUN of maximum LBA `maxLba` needs: one more than its
    // whole TiB hold.
    UINT64 CATZonesFor(UINT64 maxLba) const;
    // To the system's event log, once there is one.
    static void PostCltEvent(const std::ostringstream& text);
    // The header sector in the image: signature, LUN topology and checksum;
    // a version-1 header lifted to 2; an older layout upgraded.
    // BadSignature for a header never written.
    [[nodiscard]] StatusCode Validate();
    // The cached CAT sectors against the disk and the cluster allocator.
    StatusCode internalConsistencyCheck(std::ostream& os) override;
    // Every initialised CAT chunk of every LUN against the cluster allocator.
    StatusCode externalConsistencyCheck(std::ostream& os) override;

private:
    // The load's steps (CltLoad.cpp).
    UINT32 DefaultChunksPerZone();
    // The header read into an image of one sector and validated; the
    // image freed again.
    [[nodiscard]] StatusCode LoadHeader();
    [[nodiscard]] StatusCode LoadLunAreas(UINT32 margin);
    // Every CAT zone marked mirror-only metadata and, once per pack, its
    // ownership written.
    void MarkCATZones();
    [[nodiscard]] StatusCode WriteNewLunArea(UINT32 lun, IOTracker& iot);
    // Validate's steps (CltValidate.cpp).
    void LiftVersionOne();
    [[nodiscard]] StatusCode CheckHeaderCRC();

public:
    // ---- reports (CltCommands.cpp) ----
    // The configured LUNs, from 0 through the host's highest LUN number;
    // nothing before a pack is loaded.
    void reportLuns(std::ostream& os) const;
    // The header and the LUN list; verbose adds each LUN's CAT zones. The
    // LUN deletions always.
    void Dump(std::ostream& os, bool verbose) const;
    // The LUN's chunk bitmap in runs, under rCLTLock; verbose adds its CAT
    // zones.
    void reportCltChunks(std::ostream& os, UINT32 lun, bool verbose);
    // The arithmetic from a host LBA to its CAT sector, chunk and zone.
    void HlbaInfoCommand(UINT32 lun, UINT64 hlba, bool adjust, std::ostream& os);
    // The chunk-zeroing and reclaim timings; with reset they are emptied and
    // nothing is printed.
    void PerfInfo(std::ostream& os, bool summary, bool reset);

private:
    // "reportLuns", registered once, by the first Initialize.
    static void RegisterReportLuns();

public:
    // Cluster ranges and reclaim.
    // How the host gave a reclaimed range back: ReclaimedByHost when it
    // unmapped or zeroed the range itself, anything else when the clusters
    // were found free.
    enum ReclaimMethod : UINT32 { ReclaimedAsFree = 0, ReclaimedByHost = 1 };
    // Host clusters of one reclaim at most: four 576 KiB journal tags of
    // 4 KiB clusters, plus 2.
    static constexpr UINT32 kMaxReclaimClusters = ((4 * ((576 * 1024) / (1 << 9))) / ((1 << 12) / (1 << 9)) + 2);
    static constexpr UINT32 kMaxReclaimEntries = 2 * kMaxReclaimClusters;

    // Host clusters that [lba, lba + numSectors) touches.
    static UINT32 HostClustersOf(UINT64 lba, UINT32 numSectors)
    {
        const UINT64 clusterStart = lba & ~(SystemDrivePackInfo.mClusterSectors - 1);
        return static_cast<UINT32>(((lba + numSectors - 1 - clusterStart) >> SystemDrivePackInfo.mClusterSectorBits) +
                                   1);
    }
    // Whether [lba, lba + numSectors) lies within the LUN's addressable
    // LBAs; end and bound (the first LBA beyond them) for the caller's trace.
    bool IsRangeAddressable(UINT32 lun, UINT64 lba, UINT32 numSectors, UINT64& end, UINT64& bound) const
    {
        end = lba + numSectors;
        // A LUN the table does not have addresses nothing.
        bound = lun < MAX_LUNS ? MaxAddressableLba[lun] + 1 : 0;
        return end >= lba && end <= bound;
    }
    // The lookup of every host cluster the range touches (numEntries of
    // them), once the range is found addressable; on Success complete it
    // with Complete. lba is not changed.
    [[nodiscard]] StatusCode ClusterRangeGet(UINT32 lun, UINT64& lba, UINT32 numSectors, CATEntries& entries,
                                             UINT32& numEntries, UINT32 ioType, IOTracker& iot);
    // Clears every mapped entry of the range old enough (with checkAge:
    // mapped at least the reclaim slack before `tick`) and gives their
    // clusters back in one transaction. emptyCount and youngCount are
    // added to. The caller holds the host cache's write-worker interlock.
    [[nodiscard]] StatusCode ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT32& emptyCount,
                                                 bool checkAge, UINT8 tick, UINT32& youngCount, ReclaimMethod method);
    // Whether the API injection point fired, with the status to return
    // (CATM_LBAOutOfRange) traced.
    static bool LbaOutOfRangeInjected(ErrorInjection& injection, UINT32 point, StatusCode& status);
    // Ticks a reclaim's age test allows for the scavenger's delay.
    static UINT32 ReclaimSlack();

    // The table's diagnostic handler "CLT", with which its operations
    // register what they are doing while they run.
    static DiagnosticHandler CLTDiagnosticsHandler;

    // A lookup while it runs.
    class CLTContext : public DiagnosticContext {
    public:
        CLTContext(UINT32 lun, UINT64 hlba, UINT32 numCATEntries, CATEntries& entries, UINT64 transactionId);
        ~CLTContext() override { Unregister(); }
        void DisplayContext(std::ostream& os) override;

    private:
        UINT32 mLun;
        UINT64 mHlba;
        UINT32 mNumCATEntries;
        CATEntries& mEntries;
        UINT64 mTransactionId;
    };
    // A write-back of a lookup's entries while it runs.
    class CLTContext2 : public DiagnosticContext {
    public:
        CLTContext2(CATEntries& entries, UINT64 transactionId);
        ~CLTContext2() override { Unregister(); }
        void DisplayContext(std::ostream& os) override;

    private:
        CATEntries& mEntries;
        UINT64 mTransactionId;
    };
    // A reclaim while it runs.
    class CLTReclaimRangeContext : public DiagnosticContext {
    public:
        CLTReclaimRangeContext(UINT32 lun, UINT64 lba, UINT32 numSectors, UINT8 tick);
        ~CLTReclaimRangeContext() override { Unregister(); }
        void DisplayContext(std::ostream& os) override;

    private:
        UINT32 mLun;
        UINT64 mLba;
        UINT32 mNumSectors;
        UINT8 mTick;
    };
    // What the cluster pools show when the runs of a reclaim are in trouble.
    class ReclaimAllocDebugContext;

    // ---- the model ----
    // Geometry of the loaded pack (beside ManagerBase's).
    UINT32 entriesPerSector = kCatEntriesPerSector;
    UINT32 sectorsPerCluster = 0;
    UINT32 paddingBytesPerSector = 512 - kCatEntriesPerSector * kCatEntryBytes;
    UINT32 clustersPerCATZone = 0;
    // Z: the length of every LUN's zone list.
    UINT32 maxCATZones = 0;
    UINT32 sectorsPerCATZone = 0;
    bool diskPackLoaded = false;
    // Bytes of the area and of one LUN's share of it (P).
    UINT32 catZoneInfoDataSize = 0;
    UINT32 catZoneInfoLunSize = 0;
    // The area's image; owned.
    UINT8* catZoneInfoData = nullptr;
    UINT32 maxLuns = MAX_LUNS;
    UINT32* zoneLists[MAX_LUNS] = {};
    UINT32* chunkBitmaps[MAX_LUNS] = {};
    UINT32 chunkBitmapBytes[MAX_LUNS] = {};
    // The largest LBA a range may touch, per LUN; 0 until set.
    UINT64 MaxAddressableLba[MAX_LUNS] = {};
    UINT32 version = kZone0Version;
    // How many errors the consistency checks report before giving up.
    UINT32 maxCATMerror = 100;
    // Chunk zeroing and ClusterRangeReclaim.
    TimingAccumulator chunkZeroTimes;
    TimingAccumulator reclaimTimes;
    UINT32 zone0Index = kCLTZone0Index;
    UINT8 signature[kSignatureBytes] = {};
    ZoneMetaDataTracker* pMetaDataTracker = nullptr;
    ClusterManager* pClusterManager = nullptr;
    ReentrantLockObject rCLTLock;

    // The version of the header last read, 0 before; the saved version-5
    // header, 32-byte aligned (null when none was read).
    UINT32 onDiskVersion = 0;
    UINT8* savedV5Header = nullptr;

private:
    // The chunk bit of CAT sector `sector` of CAT zone `zoneIndex`.
    static UINT32 ChunkBit(UINT32 zoneIndex, UINT32 sector)
    {
        return zoneIndex * chunksPerZone + sector / numberOfSectorsPerChunk;
    }
    bool ChunkBitSet(UINT32 lun, UINT32 bit) const { return (chunkBitmaps[lun][bit / 32] >> (bit % 32) & 1) != 0; }
    void SetChunkBit(UINT32 lun, UINT32 bit) { chunkBitmaps[lun][bit / 32] |= 1u << (bit % 32); }
    void ClearChunkBit(UINT32 lun, UINT32 bit) { chunkBitmaps[lun][bit / 32] &= ~(1u << (bit % 32)); }
    // The whole sectors of the image that hold the LUN's bits first to last.
    [[nodiscard]] StatusCode WriteChunkBits(UINT32 lun, UINT32 firstBit, UINT32 lastBit, IOTracker& iot);
    // Both bits of the sectors' chunks are set.
    bool SectorsInitialized(UINT32 lun, UINT32 zoneIndex, UINT32 firstSector, UINT32 lastSector) const
    {
        return ChunkBitSet(lun, ChunkBit(zoneIndex, firstSector)) && ChunkBitSet(lun, ChunkBit(zoneIndex, lastSector));
    }
    // Zero over the chunk's sectors; the bit follows the zeroing.
    [[nodiscard]] StatusCode ZeroChunk(UINT32 zone, UINT32 chunkInZone, IOTracker& iot);
    // B: bytes of one LUN's chunk bitmap.
    UINT32 BitmapBytes() const { return chunksPerZone * maxCATZones / 8; }
    // The byte offset of a LUN's area in the image.
    UINT32 LunAreaOffset(UINT32 lun) const { return kHeaderBytes + lun * catZoneInfoLunSize; }
    // The entry record, whatever it holds.
    Zone0UserInfo& Entry();
    // The zone metadata cache the load keeps.
    ZoneMetaDataTracker& Tracker();
    // The table's signature or a blank one; a version-3 header's "CATL"
    // and four zeros are taken as the table's and repaired in place.
    bool SignatureAccepted(CATZoneInfoHeader& header);
    // A copy of the header just read, as savedV5Header.
    void SaveV5Header();
    // Writes `bytes` from the image at `offset` in the caller's transaction.
    [[nodiscard]] StatusCode WriteImage(UINT32 offset, UINT32 bytes, IOTracker& iot);

    // The lookup's steps (CltLookup.cpp).
    struct LookupPlan;
    // The CAT zone index lies below the LUN's CAT zone count and Z.
    bool ZoneIndexValid(UINT32 lun, UINT64 zoneIndex);
    // Under rCLTLock: the parts of the range found present, or (a write)
    // created and initialised in `staged`, made on first need.
    [[nodiscard]] StatusCode PrepareZones(LookupPlan& plan, std::unique_ptr<IOTracker>& staged);
    [[nodiscard]] StatusCode PreparePart(LookupPlan& plan, UINT32 zoneIndex, UINT32 firstSector, UINT32 sectors,
                                         bool& present, std::unique_ptr<IOTracker>& staged);
    // What is copied; a read with a part absent zeroes the entries first.
    void PlanCopy(CATEntries& entries, LookupPlan& plan);
    void NarrowFirstPart(LookupPlan& plan);
    [[nodiscard]] StatusCode LockSectors(CATEntries& entries, LookupPlan& plan, IOTracker& iot);
    // The range locks released and the window emptied.
    void ReleaseLocks(CATEntries& entries);
    void CopyOut(CATEntries& entries, const LookupPlan& plan);
    void CopyPiece(CATEntries& entries, UINT32 first, UINT32 count, UINT32 windowOffset);
    // The run search's chunk of a host LBA, and the LUN's last chunk.
    UINT64 ChunkBitOfLba(UINT64 lba) const;
    UINT64 LastChunk(UINT32 lun, UINT64 perChunk) const;
    // The whole sectors of the image that hold the zone-list slot.
    [[nodiscard]] StatusCode WriteZoneListSlot(UINT32 lun, UINT32 zoneIndex, IOTracker& iot);
    // Records the zone as CAT zone `zoneIndex` of the LUN in its ownership.
    [[nodiscard]] static StatusCode SetCATZoneOwner(UINT32 zone, UINT32 lun, UINT32 zoneIndex, IOTracker& iot);
};
static_assert(sizeof(CATLookupTable::PopulateBfcLookup_t) == 20, "zone, LUN, CAT zone and LBA, unpadded");
