// The zone manager: the zone layer of the loaded pack, owner of the zone
// table. Here it holds its own error-injection point and the zone table's,
// which the console reaches through it, and the zones' data in memory.
// TODO(zonemanager): the zones over the pack's disks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/ManagerBase.h"
#include "ixo/zonetable/ZoneTable.h"

class DataWindow;
class IOTracker;

class ZoneManager : public ManagerBase {
public:
    // What a zone read or write carries.
    enum ZMIOType { ZM_IO_USER = 0, ZM_IO_METADATA = 1, ZM_IO_INTERNAL = 2 };

    static constexpr unsigned long kZoneBlockSize = 4096;

    static ZoneManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }
    // Loads the zone layer without writing anything.
    // TODO(zonemanager): the zone layer.
    StatusCode LoadDiskPackReadOnly() { return StatusCode::Success; }

    // The pools a zone is allocated from.
    enum ZMDiskPool : UINT32 { ZM_POOL_BULK = 1, ZM_POOL_FAST = 2 };
    // The zones that could still be allocated in the pool.
    // TODO(zonemanager): counted over the pack's disks; without disks none.
    [[nodiscard]] StatusCode GetPotentialZoneCount(UINT32& count, UINT32 pool, IOTracker& iot,
                                                   BgSched::BackgroundProcess* process);
    // Whether losing the logical disk would lose data; `examined` tells
    // whether the zones could be looked at.
    // TODO(zonemanager): walk the zones; without zones no disk is critical.
    bool IsCriticalDisk(UINT16 ld, bool useCache, IOTracker& iot, bool& examined,
                        BgSched::BackgroundProcess* process);
    ZoneTable& GetZoneTable() { return m_zone_table; }

    // The console's error-injection sub-commands on the zone table's points.
    StatusCode enableZoneTableAPIInjectionPoint(const char* module, int argc, char** argv, std::ostream& os);

    // Held shared around every use of the zone table, exclusively around
    // every change of it.
    ExtendingLockObject m_zone_table_lock{"eZoneTableLock", 46};

    // The window's length in bytes of the zone at byte offset `offset`.
    // Blocks never written read as zeros. Once the pack's zone size is
    // known, a range that passes the zone's end fails with ZoneOverflow and
    // moves no data.
    // TODO(zonemanager): stripe locks, redundancy and the disks below.
    [[nodiscard]] StatusCode ReadData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                      ZMIOType type);
    [[nodiscard]] StatusCode WriteData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                       ZMIOType type);

private:
    using ZoneBlock = std::unique_ptr<UINT8[]>;

    ZoneManager();

    static bool RangeInZone(unsigned long offset, unsigned long length);
    // Calls `fn(block, offsetInBlock, offsetInWindow, n)` for each piece of
    // the range; `block` is null for a block never written unless `create`.
    template <class Fn>
    void ForEachBlock(unsigned long zone, unsigned long offset, unsigned long length, bool create, Fn fn);

    ZoneTable m_zone_table;
    std::mutex mZoneDataLock;
    // Zone number to its written blocks by block number.
    std::map<unsigned long, std::map<unsigned long, ZoneBlock>> mZoneData;
};
