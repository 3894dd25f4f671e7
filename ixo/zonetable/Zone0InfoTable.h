// The Zone-0 info table: the directory of the small metadata areas that
// components keep in zone 0. Each owner has fixed entry numbers, asks the
// table to place its area and then reads and writes the area itself through
// the zone-metadata cache. The table covers bytes 0 to 4095 of zone 0.
// Here the table lives in memory only: it is not read from nor written to
// the pack, so its entries last as long as the process.
// TODO(zonetable): the table on disk, its checksum, upgrades and Dump.
#pragma once

#include <cstddef>

#include "ixo/debug/ManagerBase.h"
#include "ixo/foundation/LockObject.h"
#include "platform/vx/vxTypes.h"

class IOTracker;

// One entry; length 0 is an entry not in use.
struct Zone0UserInfo {
    UINT32 startOffset;     // byte offset of the area in its zone, 4 KiB-aligned
    UINT32 length;          // bytes, a multiple of 4096
    UINT32 version;         // the owner's; all ones when not in use
    UINT8 userSignature[8]; // as the owner passed it
    UINT32 zone;            // the zone that holds the area: 0
};
static_assert(sizeof(Zone0UserInfo) == 24);
static_assert(offsetof(Zone0UserInfo, version) == 8 && offsetof(Zone0UserInfo, userSignature) == 12 &&
              offsetof(Zone0UserInfo, zone) == 20);

class Zone0InfoTable : public ManagerBase {
public:
    static constexpr UINT32 kNumEntries = 50;
    static constexpr UINT32 kTableBytes = 4096;
    static constexpr UINT32 kUnusedVersion = 0xFFFFFFFF;

    static Zone0InfoTable& GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return LoadDiskPack(false); }
    // The table is in memory: loading and unloading find it as it is.
    StatusCode LoadDiskPack(bool) { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    // The entry of `index`, below 50 (else an assertion failure).
    Zone0UserInfo* GetEntry(UINT32 index);
    // An entry in use is returned unchanged; otherwise its area, `length`
    // rounded up to 4 KiB, is placed after the highest area in use.
    Zone0UserInfo* CreateEntry(UINT32 index, UINT32 version, UINT32 length, const void* signature, IOTracker& iot);
    StatusCode EraseEntry(UINT32 index, IOTracker& iot);

private:
    Zone0InfoTable();

    static void MarkUnused(Zone0UserInfo& entry);
    // The first byte after the table and every area in use.
    UINT32 EndOfAllocations() const;

    Zone0UserInfo mEntries[kNumEntries];
    LockObject mTableLock;
};
