/*
 * Tests what the CAT lookup table reports when its header, its cached sectors or its entries are
 * at fault. Tests work on a loaded pack with a fresh table and compare both the returned status
 * and the printed text. The header test edits the live header and restores it from a copy. The
 * consistency tests map entries through a committed write lookup, then run the external check,
 * which holds entries against the cluster allocator, or the internal one, which holds cached CAT
 * sectors against the disk. Steps within a test build on the state the earlier ones left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/cat/CATEntries.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using cltload::kTiB;
using cltload::table;

TEST(CltValidate, HeaderChecks)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        CATLookupTable& clt = table();
        // Taken by value before any damage: Header() gives access to the table's own header, and a
        // reference would change along with it.
        const CATZoneInfoHeader good = clt.Header();
        EXPECT_EQ(clt.Validate().value, StatusCode::Success);

        std::memset(clt.Header().signature, 0, 8);
        EXPECT_EQ(clt.Validate().value, StatusCode::BadSignature);
        clt.Header() = good;

        // The header now claims 8 LUNs against the 16 of the build. The status is LayoutMismatch
        // although a checksummed field changed, so the topology is judged before the checksum.
        clt.Header().maxLuns = 8;
        std::string console;
        // Validate() runs inside the capture so that its message lands in `console`; the capture
        // returns only text, so the status is checked in there too.
        console = testconsole::consoleOf([&] { EXPECT_EQ(clt.Validate().value, StatusCode::LayoutMismatch); });
        EXPECT_NE(console.find("Error: CLT: mismatched LUN topology, pack max = 8 build max = 16"), std::string::npos)
            << console;
        clt.Header() = good;

        // Byte 16 + 48 + 9 = 73 lies within the 382 bytes of the header and outside its signature
        // and LUN limit, so the flipped bit shows up only through the checksum.
        reinterpret_cast<UINT8*>(&clt.Header())[16 + 16 * 3 + 9] ^= 0x01;
        EXPECT_EQ(clt.Validate().value, StatusCode::BadMetadataCRC);
        clt.Header() = good;

        // Beyond the bytes the checksum covers.
        reinterpret_cast<UINT8*>(&clt.Header())[400] ^= 0x01;
        EXPECT_EQ(clt.Validate().value, StatusCode::Success);

        // A size beyond the sector is never a header's.
        clt.Header() = good;
        // 600 is more than the 512 bytes of a sector; it is reported with the same status as a
        // wrong checksum, not one of its own.
        clt.Header().size = 600;
        EXPECT_EQ(clt.Validate().value, StatusCode::BadMetadataCRC);
        clt.Header() = good;
    });
}

// What one CAT entry is to hold: a cluster, given as its zone and its number within the zone, and
// the hash key. The position in the vector decides which host cluster the entry maps.
struct Mapping {
    UINT32 zone;
    UINT32 cluster;
    UINT8 hash;
};

// LUN 0's CAT entries from `lba` on mapped as given through a committed
// write lookup.
void mapEntries(const std::vector<Mapping>& mappings, UINT64 lba = 0)
{
    // The lookup gets only a raw pointer to this buffer, so the buffer has to live until
    // Complete() is done with the entries.
    auto buffer = std::make_unique<WriteCATEntries>();
    CATEntries entries;
    entries.pWriteCATEntries = buffer.get();
    IOTracker iot(IOTracker::WRITE);
    // A failed ASSERT leaves only this function, which is why the tests wrap such helpers in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(table().GetCATEntry(entries, 0, lba, mappings.size(), CATLookupTable::CLT_WRITE, iot).value,
              StatusCode::Success);
    // Entry i maps the host cluster i places after the one at `lba`: with 8 sectors to a cluster
    // and lba 0, entry 2 covers sectors 16 to 23.
    for (UINT32 i = 0; i < mappings.size(); ++i) {
        entries.Entry(i).SetZoneNumber(mappings[i].zone);
        entries.Entry(i).SetClusterNumber(mappings[i].cluster);
        entries.Entry(i).SetHashKey(mappings[i].hash);
    }
    // The lookup is completed before the tracker is committed, so that the commit carries the
    // changed entries.
    ASSERT_EQ(table().Complete(entries, iot, true).value, StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

// LUN 0 whose first CAT entries name an allocated cluster, a free one and
// an allocated one with a bad hash key; the first `count` of them.
struct ThreeEntries {
    // Has to stay the first member, as `ThreeEntries written{1}` sets it by position. At most 3,
    // the length of the list that write() takes its prefix from.
    UINT32 count = 3;
    UINT32 zone = 0;
    UINT32 cluster = 0;

    void write()
    {
        ASSERT_EQ(cltload::createLun(kTiB), 0u);
        // Only the start of the first run is used, so the entries rely on the two clusters being
        // neighbours: `cluster` and `cluster + 1` are the allocated ones.
        const clusterpack::Allocation allocation = clusterpack::allocate(2, 1);
        ASSERT_EQ(allocation.status.value, StatusCode::Success);
        zone = allocation.runs[0].startCluster.zone;
        cluster = allocation.runs[0].startCluster.cluster;
        ASSERT_FALSE(clusterpack::clusterAllocated(zone, cluster + 2));
        // In this order the entries land at LBA 0, 8 and 16. The third names an allocated cluster,
        // so its only fault is the hash key.
        const std::vector<Mapping> all{{zone, cluster, CATEntry::Allocated},
                                       {zone, cluster + 2, CATEntry::Allocated},
                                       {zone, cluster + 1, CATEntry::Freed}};
        mapEntries({all.begin(), all.begin() + count});
    }
};

// With EXPECT the report is returned even when the status is wrong, so the caller can still
// examine and print it.
std::string externalCheck(StatusCode::Code expected)
{
    std::ostringstream out;
    EXPECT_EQ(table().externalConsistencyCheck(out).value, expected);
    return out.str();
}

std::string internalCheck(StatusCode::Code expected)
{
    std::ostringstream out;
    EXPECT_EQ(table().internalConsistencyCheck(out).value, expected);
    return out.str();
}

UINT64 allocatedInCm()
{
    ClusterManager& cm = *ClusterManager::GetInstance();
    return cm.GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL) +
           cm.GetAllocatedClusterCount(ClusterManager::CM_TRANS_POOL);
}

TEST(CltConsistency, ChecksOfAnUnloadedTableAnswerAtOnce)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        // After the unload both checks must give up before they write a single character, hence
        // the empty strings.
        ASSERT_EQ(table().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(externalCheck(StatusCode::DiskPackNotLoaded), "");
        EXPECT_EQ(internalCheck(StatusCode::DiskPackNotLoaded), "");
    });
}

TEST(CltConsistency, ExternalCheckOfAPackWithoutCatZones)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        ASSERT_NO_FATAL_FAILURE(cltload::createLun(kTiB));
        const std::string out = externalCheck(StatusCode::Success);
        EXPECT_EQ(out.find("LUN#"), std::string::npos) << out;
        EXPECT_NE(out.find("Allocated entries in CLT: 0x00000000 errored CLT entries: 0\n"), std::string::npos) << out;
        std::ostringstream cm;
        cm << "Allocated clusters in CM: " << HexPrint{allocatedInCm(), 4} << "\n";
        EXPECT_NE(out.find(cm.str()), std::string::npos) << out;
        // The table counts 0 allocated entries here, so the warning must appear exactly when the
        // allocator holds something: 0 against 0 is silent, 0 against 3 warns.
        EXPECT_EQ(out.find("**** WARNING") != std::string::npos, allocatedInCm() != 0) << out;
    });
}

TEST(CltConsistency, ExternalCheckPassesEntriesTheAllocatorHolds)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        ThreeEntries written{1};
        ASSERT_NO_FATAL_FAILURE(written.write());
        const std::string out = externalCheck(StatusCode::Success);
        testconsole::expectInOrder(out, {"LUN#0 CLT#0 checking zone ", " COMPLETE\n",
                                         "Allocated entries in CLT: 0x00000001 errored CLT entries: 0\n"});
        // Matches the lines about single faulty entries; the line with the totals spells it "CLT
        // entries" and is not hit.
        EXPECT_EQ(out.find("CLT entry"), std::string::npos) << out;
        EXPECT_EQ(internalCheck(StatusCode::Success).find("CLT entry"), std::string::npos);
    });
}

TEST(CltConsistency, InternalCheckFindsACachedSectorTheDiskDoesNotHold)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        ThreeEntries written{1};
        ASSERT_NO_FATAL_FAILURE(written.write());
        // Flushed first so that the sector read back below holds the entry just mapped.
        ASSERT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
        // The first CAT sector on disk, its padding byte changed below the cache.
        const UINT32 zone = table().zoneLists[0][0];
        std::vector<UINT8> sector(512);
        {
            DataWindow window(512, 0, 512);
            IOTracker iot(IOTracker::READ);
            ASSERT_EQ(ZoneManager::GetInstance()->ReadData(zone, 0, window, iot, ZoneManager::ZMIOUnchecked).value,
                      StatusCode::Success);
            DataBuffer bytes{512, sector.data()};
            ASSERT_EQ(window.Read(bytes).value, StatusCode::Success);
        }
        // 73 entries of 7 bytes fill bytes 0 to 510, which leaves 511 as padding. Flipping it
        // makes disk and cache differ without changing an entry, so no fault of an entry may be
        // reported.
        sector[511] ^= 0xFF;
        {
            DataWindow window(512, 0, 512);
            DataBuffer bytes{512, sector.data()};
            ASSERT_EQ(window.Write(bytes).value, StatusCode::Success);
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(ZoneManager::GetInstance()->WriteData(zone, 0, window, iot, ZoneManager::ZMIOUnchecked).value,
                      StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        // Relies on the sector still being cached, since the check has nothing to compare with the
        // disk otherwise.
        const std::string out = internalCheck(StatusCode::CLT_CachedDataNotConsistent);
        testconsole::expectInOrder(out, {" ERROR CAT entries on disk != cache (zone,rangestart,offset,size)=(" +
                                             std::to_string(zone) + ",0x00000000,",
                                         " ERROR: cache != disk\n", " COMPLETE\n"});
        EXPECT_EQ(out.find("CLT entry"), std::string::npos) << out;
    });
}

TEST(CltConsistency, EachExternalCheckFindsAZoneValidAfresh)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        ASSERT_EQ(cltload::createLun(kTiB), 0u);
        // A zone of the test's own, so that it can be given back between the two checks without
        // touching the table's CAT zones.
        const UINT32 zone = cltload::newZone();
        // The first and the last entry checked name the zone: a memo kept
        // from the run before would spare the first its check.
        const UINT64 chunkEntries = UINT64{CATLookupTable::numberOfSectorsPerChunk} * table().entriesPerSector;
        // Maps entry 0; the next call maps entry chunkEntries - 1. Multiplying that index by
        // sectorsPerCluster turns it into the LBA that mapEntries() expects.
        ASSERT_NO_FATAL_FAILURE(mapEntries({{zone, 0, CATEntry::Allocated}}));
        ASSERT_NO_FATAL_FAILURE(
            mapEntries({{zone, 1, CATEntry::Allocated}}, (chunkEntries - 1) * table().sectorsPerCluster));
        const std::string badZone =
            " CLT entry bad zone value (CLT entry for LBA = 0x0000000000000000 zoneNumber = " + std::to_string(zone) +
            ")";
        std::ostringstream first;
        (void)table().externalConsistencyCheck(first); // the allocator's word on a zone not its own is not at issue
        EXPECT_EQ(first.str().find(badZone), std::string::npos) << first.str();
        {
            // The release is committed before the second check, while both entries go on naming
            // the zone.
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(ZoneManager::GetInstance()->DeallocateZone(zone, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        std::ostringstream second;
        IOTracker iot(IOTracker::READ);
        // The zone manager is asked for its own verdict, because the check must pass on the very
        // status that CheckZoneValid() gives.
        const StatusCode invalid = ZoneManager::GetInstance()->CheckZoneValid(zone, iot);
        ASSERT_TRUE(invalid.failed());
        EXPECT_EQ(table().externalConsistencyCheck(second).value, invalid.value);
        EXPECT_NE(second.str().find(badZone), std::string::npos) << second.str();
    });
}

TEST(CltConsistency, ExternalCheckFindsEntriesTheAllocatorDisowns)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        ThreeEntries written;
        ASSERT_NO_FATAL_FAILURE(written.write());
        const std::string zone = std::to_string(written.zone);
        const std::string out = externalCheck(StatusCode::CLT_InvalidRecord);
        // Entry 1 (LBA 8) names the free cluster, entry 2 (LBA 0x10) has the bad hash key.
        // Allocated are entries 0 and 2, errored are 1 and 2, so both totals are 2 and the third
        // entry counts in each.
        testconsole::expectInOrder(
            out,
            {"LUN#0 CLT#0 checking zone " + std::to_string(table().zoneLists[0][0]) + " LBA = 0x0000000000000000 \n",
             " CLT entry using cluster not allocated by CM (CLT entry for LBA = 0x0000000000000008 zoneNumber = " +
                 zone + " clusterNumber = ",
             " CLT entry bad hash value (CLT entry for LBA = 0x0000000000000010 zoneNumber = " + zone, " COMPLETE\n",
             "Allocated entries in CLT: 0x00000002 errored CLT entries: 2\n"});
        // The bad hash key was not the first fault: its allocated cluster counts.
        EXPECT_EQ(out.find("**** WARNING"), std::string::npos) << out;

        // With a limit of 0 the first fault already exceeds it: the check stops there and the
        // totals are not printed.
        table().maxCATMerror = 0;
        const std::string limited = externalCheck(StatusCode::CLT_InvalidRecord);
        EXPECT_NE(limited.find("\n Aborted - error count exceeds 0\n"), std::string::npos) << limited;
        EXPECT_EQ(limited.find("Allocated entries in CLT"), std::string::npos) << limited;
    });
}

TEST(CltConsistency, InternalCheckJudgesTheCachedCatSectors)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        ThreeEntries written;
        ASSERT_NO_FATAL_FAILURE(written.write());
        const std::string out = internalCheck(StatusCode::CLT_InvalidRecord);
        // The index is a byte offset in the sector: at 7 bytes an entry, entry 1 starts at 7 and
        // entry 2 at 14.
        testconsole::expectInOrder(out, {"LUN#0 CLT#0 checking zone " + std::to_string(table().zoneLists[0][0]),
                                         " CLT entry with unallocated cluster (index = 7 zoneNumber = ",
                                         " CLT entry bad hash value (index = 14 hash = ", " COMPLETE\n"});
        EXPECT_EQ(out.find("cache != disk"), std::string::npos) << out;

        table().maxCATMerror = 0;
        const std::string limited = internalCheck(StatusCode::CLT_InvalidRecord);
        EXPECT_NE(limited.find("\nAborted - error count exceeds 0\n"), std::string::npos) << limited;
        EXPECT_EQ(limited.find("index = 14"), std::string::npos) << limited;

        // With nothing cached only the zones are checked.
        clusterpack::emptyBitmapCache();
        // The two bad entries are still mapped, yet the check succeeds, as it does not fetch
        // uncached sectors to judge them.
        EXPECT_EQ(internalCheck(StatusCode::Success), "");
    });
}

} // namespace
