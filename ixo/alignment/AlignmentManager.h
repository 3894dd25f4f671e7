// The per-LUN host LBA alignment: every block of a LUN lives at its
// adjusted LBA, the host LBA plus the adjustment of the range that holds
// it. Ranges start at the LUN's partitions; each gets the smallest
// adjustment, no smaller than the one it splits, that puts the partition's
// first block on a multiple of 8 adjusted blocks. The tables persist in
// Zone-0 info table entry 2, so that a partition found again at pack load
// gets its stored adjustment back: the data already written sits there.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "ixo/foundation/ByteOrder.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "platform/vx/vxTypes.h"

class IOTracker;
class ZoneMetaDataTracker;

class AlignmentManager {
public:
    // The highest host LBA that has an adjusted LBA; 0 before the first load.
    static UINT64 MaxAddressableLba;
    static constexpr UINT64 kMaxAddressableLba = 0x1FFFFFFFFFULL;
    static constexpr UINT64 kNoAdjustedLba = ~0ULL;
    // Partitions start on multiples of this many adjusted blocks.
    static constexpr UINT32 kAlignmentBlocks = 8;

    // One range of host LBAs and the blocks added to each.
    struct AdjustmentRecord {
        LbaRange lbaRange;
        UINT32 adjustment = 0;
    };

    // One LUN's ranges, ordered by start. A working table covers the whole
    // space, contiguously from 0; a sparse one holds stored records only.
    class AdjustmentTable {
    public:
        using Records = std::vector<AdjustmentRecord>;

        explicit AdjustmentTable(UINT32 sparse) : mSparse(sparse) {}

        // Empty; a working table then holds the one default record.
        void Reset();

        // The first record whose start is at least `lba` (end() for none).
        Records::iterator ByStart(UINT64 lba);
        Records::const_iterator ByStart(UINT64 lba) const;

        UINT32 mSparse;
        Records records;
    };

    // The tables' persistence in one Zone-0 area: a 512-byte header, then
    // one slot of up to 128 records per LUN.
    class OnDiskStore {
    public:
        static constexpr UINT32 kZone0Entry = 2;
        static constexpr UINT32 kZone0Version = 1;
        static constexpr UINT32 kStoreBytes = 82432;
        static constexpr UINT32 kHeaderBytes = 512;
        static constexpr UINT32 kMaxLuns = 32;
        static constexpr UINT32 kMaxRecords = 128;
        static constexpr UINT32 kCurrentVersion = 2;
        static constexpr UINT32 kV1Luns = 16;
        static const UINT8 Zone0Signature[8];

        // The header's text, compared up to its zero byte.
        struct Signature {
            static constexpr const char* ExpectedSignature = "AM-ODS";
            char text[8];

            void Set();
            bool Matches() const;
            void Dump(std::ostream& os) const;
        };

        struct OnDiskHeader {
            Signature signature;
            LE32 version;
            UINT8 reserved[500];

            void Dump(std::ostream& os) const;
        };

        // The slots of one layout: its trace prefix, slot bytes and LUN slots.
        struct Layout {
            const char* prefix;
            UINT32 slotBytes;
            UINT32 luns;
        };

        // The reader and writer of one layout's slots.
        class TableReaderBase {
        public:
            TableReaderBase(const Layout& layout, const Zone0UserInfo& zone0Info, ZoneMetaDataTracker& tracker)
                : mLayout(layout), mZone0Info(&zone0Info), mTracker(&tracker)
            {
            }
            virtual ~TableReaderBase() = default;
            TableReaderBase(const TableReaderBase&) = delete;
            TableReaderBase& operator=(const TableReaderBase&) = delete;

            // Appends the LUN's stored records, in order, to the table.
            virtual StatusCode ReadIntoCache(UINT32 lun, AdjustmentTable& table) const = 0;
            // Writes the table as the LUN's slot in the caller's transaction.
            virtual StatusCode WriteToStore(UINT32 lun, const AdjustmentTable& table, IOTracker& iot) const = 0;

        protected:
            // The slot's bytes; InvalidLun (traced) for a LUN without one,
            // so that nothing lands outside the LUN's own slot.
            StatusCode ReadSlot(UINT32 lun, std::vector<UINT8>& slot) const;
            StatusCode WriteSlot(UINT32 lun, const std::vector<UINT8>& slot, IOTracker& iot) const;
            UINT32 SlotOffset(UINT32 lun) const;

            const Layout& mLayout;
            const Zone0UserInfo* mZone0Info;
            ZoneMetaDataTracker* mTracker;
        };

        // Version 2: 2560-byte slots of 20-byte records, 32 LUNs.
        class TableReaderDefault : public TableReaderBase {
        public:
            static const Layout kLayout;
            TableReaderDefault(const Zone0UserInfo& zone0Info, ZoneMetaDataTracker& tracker)
                : TableReaderBase(kLayout, zone0Info, tracker)
            {
            }
            StatusCode ReadIntoCache(UINT32 lun, AdjustmentTable& table) const override;
            StatusCode WriteToStore(UINT32 lun, const AdjustmentTable& table, IOTracker& iot) const override;
            // Empty slots for the LUNs below the manager's count.
            StatusCode InitialiseStore() const;
        };

        // Version 1: 1536-byte slots of 12-byte records, 16 LUNs.
        class TableReaderV1 : public TableReaderBase {
        public:
            static const Layout kLayout;
            TableReaderV1(const Zone0UserInfo& zone0Info, ZoneMetaDataTracker& tracker)
                : TableReaderBase(kLayout, zone0Info, tracker)
            {
            }
            StatusCode ReadIntoCache(UINT32 lun, AdjustmentTable& table) const override;
            StatusCode WriteToStore(UINT32 lun, const AdjustmentTable& table, IOTracker& iot) const override;
        };

        OnDiskStore();

        // Finds or creates the store, checks its header, migrates version
        // 1 and fills the cache with every LUN's stored records.
        StatusCode LoadDiskPack();
        // Takes out of the LUN's cache the record that starts at `lba`.
        bool GetFromCache(UINT32 lun, const UINT64& lba, AdjustmentRecord& record);
        StatusCode MigrateV1Meta2V2Meta();
        void Dump(std::ostream& os) const;

        std::vector<AdjustmentTable> cache;
        OnDiskHeader onDiskHeader;
        Zone0InfoTable* mZone0InfoTable;
        Zone0UserInfo zone0Info;
        std::unique_ptr<TableReaderBase> mReader;

    private:
        StatusCode ReadHeader(IOTracker& iot);
        StatusCode WriteHeader(IOTracker& iot);
        StatusCode FillCache();
        StatusCode CreateStore(IOTracker& iot);
    };

    static AlignmentManager* GetInstance();

    AlignmentManager(const AlignmentManager&) = delete;
    AlignmentManager& operator=(const AlignmentManager&) = delete;

    // Host to adjusted; all ones for an LBA without one.
    UINT64 GetAdjustedLba(UINT32 lun, const UINT64& lba) const;
    // Adjusted to host.
    UINT64 GetUnadjustedLba(UINT32 lun, const UINT64& lba) const;

    // Table changes, each written to the store in its own transaction.
    void LockAndAddLbaRange(UINT32 lun, const UINT64& lba, const UINT64& numBlocks);
    void LockAndRemoveLbaRange(UINT32 lun, UINT64 lba);
    StatusCode LockAndRemoveAllRanges(UINT32 lun, IOTracker& iot);
    // Writes the LUN's table and empties its cached stored records.
    StatusCode SynchroniseStore(UINT32 lun);
    // One partition found at pack load: its stored adjustment, else a new one.
    void LoadLbaRange(UINT32 lun, const UINT64& lba, const UINT64& numBlocks);
    StatusCode LoadDiskPack();

    void Dump(std::ostream& os) const;
    void DumpWithoutLock(std::ostream& os, UINT32 lun) const;

    // With the lock held exclusively by the caller.
    void AddLbaRange(UINT32 lun, const UINT64& lba, const UINT64& numBlocks, IOTracker& iot);
    void RemoveLbaRange(UINT32 lun, UINT64 lba, IOTracker& iot);
    void RemoveSupersededRanges(UINT32 lun, const UINT64& lba, const UINT64& numBlocks, IOTracker& iot);
    void __TraceOperation(const char* function, const char* file, int line, const std::string& operation, UINT32 lun,
                          const UINT64& lba, UINT64 numBlocks) const;

    std::vector<AdjustmentTable> adjustmentTableSet;
    mutable ExtendingLockObject lock{"lAlignmentManager", 15};
    UINT32 mNumLuns = 0;
    OnDiskStore store;

private:
    AlignmentManager();

    // Whether a partition's range can be taken: a start inside the LUN's
    // space and past 0, on a LUN with a table. Others are traced and ignored.
    bool AcceptsRange(const char* function, UINT32 lun, UINT64 lba) const;
    // The blocks of a range that lie inside the space.
    static UINT64 ClampedBlocks(UINT64 lba, UINT64 numBlocks);
    // The LUN's table written in the transaction; a failure traced.
    StatusCode WriteTable(const char* operation, const char* failure, UINT32 lun, IOTracker& iot);
    // A stored record put back: the record holding its start is split there.
    void RestoreRecord(UINT32 lun, const AdjustmentRecord& stored);
};

// The diagnostics of the tables, or a note that no pack is loaded.
void DisplayAlignmentTable(std::ostream& os);
int ShowAlignmentTableCommandHandler(int argc, char** argv, std::ostream& os);

static_assert(sizeof(AlignmentManager::OnDiskStore::OnDiskHeader) == AlignmentManager::OnDiskStore::kHeaderBytes);
static_assert(offsetof(AlignmentManager::OnDiskStore::OnDiskHeader, version) == 8 &&
              offsetof(AlignmentManager::OnDiskStore::OnDiskHeader, reserved) == 12);
