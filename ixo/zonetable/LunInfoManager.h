// Per-LUN settings of the disk pack (target node, custom name, CHAP secret,
// single-initiator flag, PLUN), one fixed record per LUN in the Zone-0 area
// "LUN-Info": a 512-byte header, then the records one after another. The
// manager finds or creates the area at every pack load, checks its header,
// and keeps a cache of the records read then or written since.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>

#include "ixo/foundation/ByteOrder.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/zonetable/Zone0InfoTable.h"

// One LUN's record, the same in memory and in the area. The CHAP secret is
// stored as the management protocol gives it (packs move between units)
// and never printed.
struct LunInfoRecord {
    static constexpr size_t kCustomNameBytes = 65;
    static constexpr size_t kChapSecretBytes = 17;

    LE16 TargetNodeID; // 0: the record is not in use
    LE16 PLUN;
    UINT8 EnforceSingleInitiator; // any value but 0 enables it
    char CustomName[kCustomNameBytes];
    char ChapSecret[kChapSecretBytes];
};
static_assert(sizeof(LunInfoRecord) == 87);
static_assert(offsetof(LunInfoRecord, PLUN) == 2 && offsetof(LunInfoRecord, EnforceSingleInitiator) == 4 &&
              offsetof(LunInfoRecord, CustomName) == 5 && offsetof(LunInfoRecord, ChapSecret) == 70);

// The area's first sector.
struct LunInfoHeader {
    static constexpr UINT16 kVersion = 1;
    static constexpr UINT32 kMaxRecordCount = 16;

    char signature[8]; // "LUN-Info", not terminated
    LE16 version;
    LE32 crc;             // GetCRC over the 512 bytes with this field 0
    LE32 maxRecordCount;  // the highest index accepted
    LE32 usedRecordCount; // the highest index ever written
    UINT8 zero[490];
};
static_assert(sizeof(LunInfoHeader) == 512);
static_assert(offsetof(LunInfoHeader, version) == 8 && offsetof(LunInfoHeader, crc) == 10 &&
              offsetof(LunInfoHeader, maxRecordCount) == 14 && offsetof(LunInfoHeader, usedRecordCount) == 18);

class LunInfoManager {
public:
    static constexpr UINT32 kZone0Entry = 15;
    static constexpr UINT32 kEntryVersion = 1;
    static constexpr UINT32 kEntryLength = 2049;
    static constexpr UINT32 kHeaderBytes = 512;
    // Every record access moves the two sectors that cover the record.
    static constexpr unsigned long kRecordSectors = 2;

    static LunInfoManager& GetInstance();
    virtual ~LunInfoManager() = default;
    LunInfoManager(const LunInfoManager&) = delete;
    LunInfoManager& operator=(const LunInfoManager&) = delete;

    // Finds or creates the area, checks its header and fills the cache;
    // once per pack load, before any record is read or written.
    [[nodiscard]] StatusCode LoadDiskPack();
    // From the cache when `useCache` and it holds the index, else from the area.
    [[nodiscard]] StatusCode ReadRecord(unsigned short index, LunInfoRecord& record, bool useCache) const;
    // The record, and UsedRecordCount raised to the index when below it, in
    // one transaction; writers are serialised, as records share sectors.
    [[nodiscard]] StatusCode WriteRecord(unsigned short index, LunInfoRecord& record);
    // The header, and with `withRecords` every record up to UsedRecordCount.
    void Dump(std::ostream& os, bool withRecords) const;

    UINT32 GetMaxRecordCount() const { return mHeader.maxRecordCount.Get(); }
    UINT32 GetUsedRecordCount() const { return mHeader.usedRecordCount.Get(); }
    static UINT32 HeaderCRC(const LunInfoHeader& header);

private:
    LunInfoManager();

    StatusCode CreateArea();
    StatusCode CheckStoredHeader();
    void FillCache();
    // Traced; InternalError above MaxRecordCount.
    StatusCode CheckReadIndex(unsigned short index) const;
    // The record's zone byte offset, and that of the sector it starts in:
    // the first of the two sectors every access of it moves.
    unsigned long RecordOffset(unsigned short index) const;
    unsigned long RecordSectorOffset(unsigned short index) const;
    StatusCode ReadRecordSectors(unsigned short index, UINT8* sectors, IOTracker& iot) const;
    StatusCode ReadFromArea(unsigned short index, LunInfoRecord& record) const;
    StatusCode WriteHeader(const LunInfoHeader& header, IOTracker& iot) const;
    // The caller holds mLock exclusively.
    StatusCode WriteRecordLocked(unsigned short index, const LunInfoRecord& record);

    Zone0UserInfo mEntry{};
    LunInfoHeader mHeader{};
    std::map<unsigned short, LunInfoRecord> mCache;
    // Serialises the writers and guards the cache.
    mutable LockObject mLock;
};

std::ostream& operator<<(std::ostream& os, const LunInfoHeader& header);
