// LUN deletion on a loaded pack: the system's table loaded afresh (which
// loads the deletion state and starts its thread), LUN 2 with clusters
// mapped in two CAT zones, deleted and cleaned up by the thread.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/cat/LunDelete.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/cat/CltPackFixture.h"
#include "tests/ixo/cat/CltRangePack.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/Eventually.h"

namespace {

using cltload::table;

constexpr UINT32 kLun = 2;
constexpr UINT32 kSlot = 0;
// Host clusters mapped: three at the start of CAT zone 0, two at the start of CAT zone 1.
constexpr UINT32 kFirstRun = 3;
constexpr UINT32 kSecondRun = 2;

LunDelete& lunDelete() { return *LunDelete::GetInstance(); }

UINT64 allocatedClusters()
{
    return ClusterManager::GetInstance()->GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL);
}

// Whether the host LBA cache has ever held (or cleared) a set for the LUN:
// dropping a LUN's cached data leaves an empty set behind.
bool hostCacheTouched(UINT32 lun)
{
    return SystemManager::GetInstance()->pHostLbaCacheTracker->mSetMap.count(lun) != 0;
}

bool zoneAllocated(UINT32 zone)
{
    ZoneTable::ZoneTableEntry entry;
    return ZoneManager::GetInstance()->GetZoneTable().LookupZone(zone, entry).ok();
}

bool userEventPosted(int id, UINT32 lun)
{
    return cachedlog::userEventPosted(id, {{"LUN_NUMBER", std::to_string(lun)}});
}

// `count` clusters allocated and mapped to the LUN's host clusters from `firstCluster` on.
void mapClusters(UINT32 lun, UINT64 firstCluster, UINT32 count)
{
    const std::vector<ClusterRun> clusters = cltrange::allocated(count);
    ASSERT_EQ(clusters.size(), count);
    const UINT64 sectorsPerCluster = table().sectorsPerCluster;
    cltpack::lookUp(table(), lun, firstCluster * sectorsPerCluster, count, CATLookupTable::CLT_WRITE,
                    [&](CATEntries& found) {
                        for (UINT32 i = 0; i < count; ++i) {
                            CATEntry& entry = found.Entry(i);
                            entry.SetZoneNumber(clusters[i].startCluster.zone);
                            entry.SetClusterNumber(clusters[i].startCluster.cluster);
                            entry.SetHashKey(CATEntry::Allocated);
                        }
                    });
}

// LUNs 0 to 2 of 1 TiB, LUN 2 with its clusters mapped; the identifier of LUN 2.
UINT16 makeLun2()
{
    for (UINT32 lun = 0; lun <= kLun; ++lun) {
        EXPECT_EQ(cltload::createLun(cltload::kTiB - 1), lun);
    }
    mapClusters(kLun, 0, kFirstRun);
    mapClusters(kLun, table().clustersPerCATZone, kSecondRun);
    return table().Header().identifier[kLun];
}

// A fresh table on a loaded pack; with `threads` false the deletion thread
// stays suspended, so that deletes stay queued.
void onTable(bool threads, const std::function<void()>& body)
{
    clusterpack::onLoadedPack([&] {
        SystemManager::GetInstance()->mAllowBgThreads = threads;
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        body();
        SystemManager::GetInstance()->mAllowBgThreads = true;
        (void)table().UnloadDiskPack(); // the thread stopped before the pack goes
    });
}

// The table reloaded with the deletion thread running.
void reloadWithThread()
{
    SystemManager::GetInstance()->mAllowBgThreads = true;
    ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
}

bool slotFreed()
{
    return testwait::eventually([] { return !lunDelete().deletesPending(); }, testwait::kFinishLimit);
}

// The deletion's control header and slot payload as the disk holds them.
LunDelete::ControlHeader headerOnDisk()
{
    LunDelete::ControlHeader header;
    const std::vector<UINT8> bytes = cltload::readArea(LunDelete::kZone0Index, 0, sizeof header);
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

std::vector<UINT32> zoneListOnDisk(UINT32 slot)
{
    const UINT32 length = lunDelete().cltDataLength();
    const std::vector<UINT8> bytes =
        cltload::readArea(LunDelete::kZone0Index, LunDelete::SECTOR_SIZE + slot * length, length);
    std::vector<UINT32> zones(table().maxCATZones);
    std::memcpy(zones.data(), bytes.data(), zones.size() * 4);
    return zones;
}

void writeOnDisk(LunDelete::ControlHeader header, UINT32 slot, const std::vector<UINT32>& zones)
{
    InitCRC();
    header.CRC = 0;
    header.CRC = GetCRC(&header, LunDelete::kDefinedBytes);
    std::vector<UINT8> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    cltload::writeArea(LunDelete::kZone0Index, 0, bytes);
    const UINT32 length = lunDelete().cltDataLength();
    std::vector<UINT8> payload =
        cltload::readArea(LunDelete::kZone0Index, LunDelete::SECTOR_SIZE + slot * length, length);
    std::memcpy(payload.data(), zones.data(), zones.size() * 4);
    cltload::writeArea(LunDelete::kZone0Index, LunDelete::SECTOR_SIZE + slot * length, payload);
}

// `clusters` host clusters of the parked LUN from `firstCluster` on
// reclaimed, as an interrupted cluster phase left them.
void reclaimParked(UINT64 firstCluster, UINT32 clusters)
{
    LunDelete::CLT clt;
    ASSERT_EQ(lunDelete().readCltData(kSlot, clt).value, StatusCode::Success);
    UINT64 lba = firstCluster * clt.sectorsPerCluster;
    UINT32 empty = 0;
    UINT32 young = 0;
    ASSERT_EQ(cltrange::reclaimInterlocked(clt, 0, lba, clusters * clt.sectorsPerCluster, empty, false, 0, young,
                                           CATLookupTable::ReclaimedAsFree)
                  .value,
              StatusCode::Success);
}

TEST(LunDelete, RefusedDeletesLeaveTheLunAndItsClusters)
{
    onTable(true, [] {
        const UINT16 id = makeLun2();
        const UINT64 mapped = allocatedClusters();
        struct Case {
            UINT32 lun;
            UINT16 id;
            StatusCode::Code status;
        } const cases[] = {
            {kLun, static_cast<UINT16>(id + 1), StatusCode::LunIdMismatch},
            {5, 0, StatusCode::InvalidLun},                        // not in use
            {CATLookupTable::MAX_LUNS, 0, StatusCode::InvalidLun}, // beyond the limit
        };
        for (const Case& c : cases) {
            EXPECT_EQ(lunDelete().deleteLun(c.lun, c.id).value, c.status) << "LUN " << c.lun;
        }
        EXPECT_NE(table().NumberOfZones(kLun), 0u);
        EXPECT_NE(table().zoneLists[kLun][0], 0u);
        const std::vector<CATEntry> entries = cltpack::lookUp(table(), kLun, 0, kFirstRun, CATLookupTable::CLT_READ);
        for (const CATEntry& entry : entries) {
            EXPECT_FALSE(entry.IsUnmapped());
        }
        EXPECT_FALSE(hostCacheTouched(kLun));
        EXPECT_FALSE(lunDelete().deletesPending());
        EXPECT_EQ(headerOnDisk().numPending, 0u);
        EXPECT_EQ(allocatedClusters(), mapped);
    });
}

// The lookup table's dump ends with the queue: one line while it is empty,
// every slot once a delete waits.
TEST(LunDelete, TheTableDumpShowsTheQueue)
{
    onTable(false, [] {
        const UINT16 id = makeLun2();
        const std::string queueHead = "\nLUN DELETE\n----------\nversion = 2, numPending = ";
        const std::string length = ", cltDataLength = " + std::to_string(lunDelete().cltDataLength()) + "\n";
        std::ostringstream empty;
        table().Dump(empty, false);
        const std::string emptyDump = empty.str();
        ASSERT_NE(emptyDump.rfind(queueHead), std::string::npos) << emptyDump;
        EXPECT_EQ(emptyDump.substr(emptyDump.rfind(queueHead)), queueHead + "0" + length);

        ASSERT_EQ(lunDelete().deleteLun(kLun, id).value, StatusCode::Success);
        std::ostringstream queued;
        table().Dump(queued, false);
        const std::string dump = queued.str();
        std::string slots = queueHead + "1" + length + "\n" +
                            "delete slot 0 is in use recovering from LUN #2 [ 1.00TiB (0x7fffffff / 2147483647 "
                            "sectors) ]\n";
        for (UINT32 slot = 1; slot < LunDelete::MAX_DEL_LUNS; ++slot) {
            slots += "delete slot " + std::to_string(slot) + " not in use\n";
        }
        ASSERT_NE(dump.rfind(queueHead), std::string::npos) << dump;
        EXPECT_EQ(dump.substr(dump.rfind(queueHead)), slots);
    });
}

TEST(LunDelete, DeleteDetachesTheLunAndTheThreadGivesEverythingBack)
{
    onTable(true, [] {
        const UINT64 baseline = allocatedClusters();
        const UINT16 id = makeLun2();
        const UINT32 zones[] = {table().zoneLists[kLun][0], table().zoneLists[kLun][1]};
        ASSERT_TRUE(zoneAllocated(zones[0]) && zoneAllocated(zones[1]));
        ASSERT_EQ(allocatedClusters(), baseline + kFirstRun + kSecondRun);

        ASSERT_FALSE(hostCacheTouched(kLun));
        ASSERT_EQ(lunDelete().deleteLun(kLun, id).value, StatusCode::Success);
        EXPECT_TRUE(hostCacheTouched(kLun));
        EXPECT_EQ(table().NumberOfZones(kLun), 0u);
        EXPECT_EQ(table().zoneLists[kLun][0], 0u);
        EXPECT_EQ(table().GetMaxLbaSupported(kLun), 0u);
        EXPECT_EQ(cltload::headerOnDisk().lunInfo[kLun].numberOfZones, 0u);
        EXPECT_TRUE(cachedlog::eventPosted("LUN-DEL: LUN 2 with ID " + std::to_string(id) + " DELETED"));
        EXPECT_TRUE(userEventPosted(500, kLun));

        ASSERT_TRUE(slotFreed());
        EXPECT_TRUE(cachedlog::eventPosted("Lun-Del: Reclaimed 5 clusters (20.00KiB) and 2 zones from deleted LUN #2"));
        EXPECT_TRUE(userEventPosted(501, kLun));
        EXPECT_EQ(allocatedClusters(), baseline);
        EXPECT_FALSE(zoneAllocated(zones[0]));
        EXPECT_FALSE(zoneAllocated(zones[1]));
        const LunDelete::ControlHeader header = headerOnDisk();
        EXPECT_EQ(header.numPending, 0u);
        EXPECT_EQ(header.pending[kSlot], 0u);
        EXPECT_EQ(header.lunInfo[kSlot].numberOfZones, 0u);
        EXPECT_EQ(zoneListOnDisk(kSlot)[0], 0u);
    });
}

// LUN 2 of `maxLba` with its first cluster and `count` clusters from host
// cluster `edge` on mapped: its deletion gives them all back and reports
// them in `event`.
void expectEdgeClustersGoBack(UINT64 maxLba, UINT64 edge, UINT32 count, const char* event)
{
    const UINT64 baseline = allocatedClusters();
    for (UINT32 lun = 0; lun <= kLun; ++lun) {
        EXPECT_EQ(cltload::createLun(maxLba), lun);
    }
    ASSERT_LE((edge + count - 1) * table().sectorsPerCluster, table().MaxAddressableLba[kLun]);
    mapClusters(kLun, 0, 1);
    mapClusters(kLun, edge, count);
    ASSERT_EQ(allocatedClusters(), baseline + 1 + count);
    ASSERT_EQ(lunDelete().deleteLun(kLun, table().Header().identifier[kLun]).value, StatusCode::Success);

    ASSERT_TRUE(slotFreed());
    EXPECT_TRUE(cachedlog::eventPosted(event));
    EXPECT_EQ(allocatedClusters(), baseline);
}

// Host writes reach up to the alignment margin past a LUN's last LBA. A
// LUN ending just before a chunk boundary has its margin in a chunk of its
// own: clusters mapped there alone, with the chunk before never written,
// go back with the rest, and count in the report although the run there
// ends inside a cluster.
TEST(LunDelete, ClustersMappedInTheMarginPastTheLunsEndGoBack)
{
    onTable(true, [] {
        const UINT64 sectorsPerCluster = table().sectorsPerCluster;
        const UINT64 boundary = 2 * sectorsPerCluster * CATLookupTable::numberOfSectorsPerChunk * 73;
        expectEdgeClustersGoBack(boundary - sectorsPerCluster - 1, boundary / sectorsPerCluster, 2,
                                 "Lun-Del: Reclaimed 3 clusters (12.00KiB) and 1 zones from deleted LUN #2");
    });
}

// A LUN of 1 sector more than whole clusters has its last addressable LBA
// on a cluster's first sector: a write there maps that cluster, which goes
// back with the rest.
TEST(LunDelete, AClusterAtTheLunsLastAddressableLbaGoesBack)
{
    onTable(true, [] {
        const UINT64 sectorsPerCluster = table().sectorsPerCluster;
        const UINT64 maxLba = 100 * sectorsPerCluster;
        const UINT64 last = maxLba + cltload::kMargin;
        ASSERT_EQ(last % sectorsPerCluster, 0u);
        expectEdgeClustersGoBack(maxLba, last / sectorsPerCluster, 1,
                                 "Lun-Del: Reclaimed 2 clusters (8.00KiB) and 1 zones from deleted LUN #2");
    });
}

TEST(LunDelete, ACleanupCutShortInTheClusterPhaseCompletesAfterALoad)
{
    onTable(false, [] {
        const UINT64 baseline = allocatedClusters();
        const UINT16 id = makeLun2();
        ASSERT_EQ(lunDelete().deleteLun(kLun, id).value, StatusCode::Success);
        ASSERT_TRUE(lunDelete().deletesPending());
        ASSERT_NO_FATAL_FAILURE(reclaimParked(0, 1));
        ASSERT_NO_FATAL_FAILURE(reloadWithThread());

        ASSERT_TRUE(slotFreed());
        EXPECT_TRUE(cachedlog::eventPosted("Lun-Del: Reclaimed 4 clusters (16.00KiB) and 2 zones from deleted LUN #2"));
        EXPECT_EQ(allocatedClusters(), baseline);
    });
}

void freeZone(UINT32 zone)
{
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(ZoneManager::GetInstance()->DeallocateZone(zone, iot).value, StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

// The parked LUN's clusters given back and the first of its two CAT zones
// freed behind the deletion's back, as a restart in the zone phase finds
// them; with `listed` the payload still lists that zone.
void parkInZonePhase(const UINT32 (&zones)[2], bool listed)
{
    ASSERT_NO_FATAL_FAILURE(reclaimParked(0, kFirstRun));
    ASSERT_NO_FATAL_FAILURE(reclaimParked(table().clustersPerCATZone, kSecondRun));
    LunDelete::ControlHeader header = headerOnDisk();
    header.lunInfo[kSlot].flags |= LunDelete::kClustersReclaimed;
    std::vector<UINT32> list = zoneListOnDisk(kSlot);
    ASSERT_EQ(list[0], zones[0]);
    if (!listed) {
        list[0] = 0;
    }
    ASSERT_NO_FATAL_FAILURE(freeZone(zones[0]));
    writeOnDisk(header, kSlot, list);
}

TEST(LunDelete, ACleanupCutShortInTheZonePhaseFreesOnlyTheZonesLeft)
{
    onTable(false, [] {
        const UINT16 id = makeLun2();
        const UINT32 zones[] = {table().zoneLists[kLun][0], table().zoneLists[kLun][1]};
        ASSERT_EQ(lunDelete().deleteLun(kLun, id).value, StatusCode::Success);
        ASSERT_NO_FATAL_FAILURE(parkInZonePhase(zones, false));
        ASSERT_NO_FATAL_FAILURE(reloadWithThread());

        ASSERT_TRUE(slotFreed());
        EXPECT_TRUE(cachedlog::eventPosted("Lun-Del: Reclaimed 0 clusters (0B) and 1 zones from deleted LUN #2"));
        EXPECT_FALSE(zoneAllocated(zones[1]));
    });
}

TEST(LunDelete, AZoneTheZoneManagerRefusesKeepsTheSlotPending)
{
    onTable(false, [] {
        const UINT16 id = makeLun2();
        const UINT32 zones[] = {table().zoneLists[kLun][0], table().zoneLists[kLun][1]};
        ASSERT_EQ(lunDelete().deleteLun(kLun, id).value, StatusCode::Success);
        // Listed but already free: the zone manager refuses it.
        ASSERT_NO_FATAL_FAILURE(parkInZonePhase(zones, true));
        ASSERT_NO_FATAL_FAILURE(reloadWithThread());

        ASSERT_TRUE(testwait::eventually([&] { return !zoneAllocated(zones[1]); }, testwait::kFinishLimit));
        (void)table().UnloadDiskPack(); // the cleanup over, whatever it got to
        EXPECT_EQ(zoneListOnDisk(kSlot)[1], 0u);
        const LunDelete::ControlHeader header = headerOnDisk();
        EXPECT_EQ(header.numPending, 1u);
        EXPECT_EQ(header.pending[kSlot], 1u);
        EXPECT_EQ(zoneListOnDisk(kSlot)[0], zones[0]);
    });
}

TEST(LunDelete, AHeaderFailingItsCheckIsMadeAfreshEmpty)
{
    onTable(false, [] {
        const UINT16 id = makeLun2();
        ASSERT_EQ(lunDelete().deleteLun(kLun, id).value, StatusCode::Success);
        std::vector<UINT8> bytes = cltload::readArea(LunDelete::kZone0Index, 0, LunDelete::SECTOR_SIZE);
        bytes[offsetof(LunDelete::ControlHeader, CRC)] ^= 1;
        cltload::writeArea(LunDelete::kZone0Index, 0, bytes);
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);

        EXPECT_FALSE(lunDelete().deletesPending());
        const LunDelete::ControlHeader header = headerOnDisk();
        EXPECT_EQ(header.version, LunDelete::kZone0Version);
        EXPECT_EQ(header.numPending, 0u);
        EXPECT_EQ(header.cltDataLength, lunDelete().cltDataLength());
        EXPECT_EQ(cltload::entry(LunDelete::kZone0Index).version, LunDelete::kZone0Version);
    });
}

} // namespace
