// The zone metadata snapshot over a real zone 0: its area and headers as
// stored, the alternation of the lists, the choice of header, and what a
// failed build or an invalid header leaves.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HotZoneTable.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZmdtSnapshot.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZmdtSnapSupport.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Header = ZmdtSnapInfoHeader;
using zmdtsnaptest::ReadRetained;
using zmdtsnaptest::Snap;

// Metadata zones above the ones the snapshot never lists.
constexpr unsigned long kLastZone = 4;

class ZmdtSnapshotTest : public ::testing::Test {
protected:
    // The scenario in a child process on a new pack with metadata zones 2
    // to 4 and its Zone-0 table, on a process thread, over the system's
    // zone metadata cache.
    void OnPack(const std::function<void(ZoneMetaDataTracker&)>& body)
    {
        regionstack::RegionStack stack;
        childtest::passesInChild(
            [&] {
                threadtest::runOnThread("tZmdtSnapTest", 100, [&] {
                    ASSERT_NO_FATAL_FAILURE(stack.start());
                    ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
                    ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
                    ZoneLayout layout;
                    for (unsigned long zone = 1; zone < kLastZone;) {
                        ASSERT_EQ(
                            layout.AddZone(ZoneLayout::Entry::Mirrored, {0, 1}, zone, ZoneLayout::Entry::MetadataFlag)
                                .value,
                            StatusCode::Success);
                    }
                    ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
                    body(*SystemManager::GetInstance()->pMetaDataTracker);
                });
            },
            std::chrono::seconds(300));
    }

    static const Zone0UserInfo& Area() { return *Zone0InfoTable::GetInstance().GetEntry(zmdtsnap::kEntryIndex); }

    // The header sector as stored.
    static Header Stored(ZoneMetaDataTracker& cache, UINT32 index)
    {
        Header header{};
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(cache.ReadThroughCache(&header, 1, Area().zone, Area().startOffset + 512 * index, iot).value,
                  StatusCode::Success);
        (void)iot.commit();
        return header;
    }
    static void Store(ZoneMetaDataTracker& cache, UINT32 index, const Header& header)
    {
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(cache.WriteThroughCache(&header, 1, Area().zone, Area().startOffset + 512 * index, iot).value,
                  StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
    }
    // zlib's CRC-32 of the header with its checksum field zeroed.
    static UINT32 Crc(Header header)
    {
        header.headerChecksum.Set(0);
        return static_cast<UINT32>(crc32(0, reinterpret_cast<const Bytef*>(&header), sizeof header));
    }
    static void Reseal(Header& header) { header.headerChecksum.Set(Crc(header)); }

    static std::string Show(ZoneMetaDataTracker& cache, UINT32 which)
    {
        std::ostringstream out;
        (void)cache.ShowZmdtSnap(out, which); // an empty text says it
        return out.str();
    }
    static UINT32 Generation(ZoneMetaDataTracker& cache, UINT32 index) { return Stored(cache, index).generation.Get(); }
};

TEST(ZmdtSnapLookup, AnEntryHoldsTheSectorsFromItsOffsetForItsLength)
{
    struct Case {
        UINT32 zone, sector;
        bool found;
    };
    // Against the entry (zone 7, offset 96, length 4): sectors 96 to 99.
    const Case cases[] = {{7, 100, false}, {7, 99, true}, {7, 96, true}, {7, 95, false}, {8, 97, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(LookupZmdtSnapCRO(c.zone, c.sector, 7, 96, 4), c.found) << c.zone << ":" << c.sector;
    }
}

TEST_F(ZmdtSnapshotTest, ANewAreaHasGenerationsTwoAndThreeAndTheListsAlternate)
{
    OnPack([](ZoneMetaDataTracker& cache) {
        EXPECT_FALSE(cache.IsZmdtSnapAvailable());
        UINT32 which = 2;
        EXPECT_EQ(cache.LookupZmdtSnap(which, 3, 0).value, StatusCode::NotFound);
        ReadRetained(cache, 3, 96, 8);
        ReadRetained(cache, 2, 8, 8); // never listed, as zones 0 and 1
        ReadRetained(cache, 4, 8, 8);
        UINT32 count = 0;
        bool created = false;
        ASSERT_EQ(Snap(cache, &count, &created).value, StatusCode::Success);
        EXPECT_TRUE(created);
        EXPECT_EQ(count, 3u);
        EXPECT_TRUE(cache.IsZmdtSnapAvailable());
        EXPECT_EQ(Area().length, 0x1001000u);
        for (UINT32 index = 0; index < 2; ++index) {
            const Header header = Stored(cache, index);
            SCOPED_TRACE(index);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.signature), 8), "ZMDTSnap");
            EXPECT_EQ(header.version.Get(), 1u);
            EXPECT_EQ(header.baseOffset.Get(), index == 0 ? 0x400u : 0x800400u);
            EXPECT_EQ(header.maxEntries.Get(), 0x40000u);
            EXPECT_EQ(header.entrySize.Get(), 8u);
            EXPECT_EQ(header.headerChecksum.Get(), Crc(header)) << "the standard CRC-32";
        }
        // The first snapshot wrote list 0 and gave header 0 generation 4.
        EXPECT_EQ(Generation(cache, 0), 4u);
        EXPECT_EQ(Generation(cache, 1), 3u);
        EXPECT_EQ(Stored(cache, 0).headEntry.Get(), 2u);
        EXPECT_EQ(Show(cache, 2), "3:96:8\n4:8:8\n");
        // Sector 103 is the range's last; 104 lies past it.
        for (auto [sector, found] : {std::pair{104u, false}, {103u, true}, {96u, true}, {95u, false}}) {
            which = 0;
            EXPECT_EQ(cache.LookupZmdtSnap(which, 3, sector).ok(), found) << sector;
        }
        which = 7;
        EXPECT_EQ(cache.LookupZmdtSnap(which, 4, 15).value, StatusCode::Success);
        EXPECT_EQ(which, 0u) << "the list searched";
        count = 0;
        EXPECT_EQ(cache.RestoreZmdtSnap(&count).value, StatusCode::Success);
        EXPECT_EQ(count, 2u);

        ReadRetained(cache, 4, 64, 8);
        ASSERT_EQ(Snap(cache, &count, &created).value, StatusCode::Success);
        EXPECT_FALSE(created);
        EXPECT_EQ(Generation(cache, 0), 4u);
        EXPECT_EQ(Generation(cache, 1), 5u);
        EXPECT_EQ(Show(cache, 2), "3:96:8\n4:8:8\n4:64:8\n");
        EXPECT_EQ(Show(cache, 3), Show(cache, 2));
        EXPECT_EQ(Show(cache, 0), "3:96:8\n4:8:8\n") << "list 0 as stored";
    });
}

TEST_F(ZmdtSnapshotTest, EqualGenerationsReadHeaderOneAndOverwriteHeaderZero)
{
    OnPack([](ZoneMetaDataTracker& cache) {
        ReadRetained(cache, 3, 0, 8);
        ASSERT_EQ(Snap(cache).value, StatusCode::Success);
        Header header = Stored(cache, 1);
        header.generation.Set(4);
        Reseal(header);
        ASSERT_NO_FATAL_FAILURE(Store(cache, 1, header));
        UINT32 which = 2;
        EXPECT_EQ(cache.LookupZmdtSnap(which, 3, 0).value, StatusCode::NotFound) << "list 1 is empty";
        EXPECT_EQ(which, 1u);
        ASSERT_EQ(Snap(cache).value, StatusCode::Success);
        EXPECT_EQ(Generation(cache, 0), 6u);
        EXPECT_EQ(Generation(cache, 1), 4u);
    });
}

TEST_F(ZmdtSnapshotTest, AnInvalidHeaderCountsAsTheOlderOne)
{
    OnPack([](ZoneMetaDataTracker& cache) {
        ReadRetained(cache, 3, 0, 8);
        ASSERT_EQ(Snap(cache).value, StatusCode::Success);
        ReadRetained(cache, 3, 8, 8);
        ASSERT_EQ(Snap(cache).value, StatusCode::Success);
        // The newer header torn: readers take the valid one.
        Header torn = Stored(cache, 1);
        torn.generation.Set(99);
        ASSERT_NO_FATAL_FAILURE(Store(cache, 1, torn));
        EXPECT_EQ(Show(cache, 2), "3:0:8\n");
        EXPECT_EQ(Show(cache, 1), "");
        UINT32 count = 0;
        EXPECT_EQ(cache.RestoreZmdtSnap(&count).value, StatusCode::Success);
        EXPECT_EQ(count, 1u);
        // The next snapshot rebuilds it over its own list, as the newer.
        ASSERT_EQ(Snap(cache).value, StatusCode::Success);
        const Header rebuilt = Stored(cache, 1);
        EXPECT_EQ(rebuilt.headerChecksum.Get(), Crc(rebuilt));
        EXPECT_EQ(rebuilt.generation.Get(), 5u);
        EXPECT_EQ(rebuilt.baseOffset.Get(), 0x800400u);
        // The restore's reads made 3:0:8 the most recently used.
        EXPECT_EQ(Show(cache, 2), "3:8:8\n3:0:8\n");
        EXPECT_EQ(Generation(cache, 0), 4u);
        // With neither valid there is no snapshot, and none is taken.
        Header other = Stored(cache, 0);
        other.reserved1.Set(1);
        ASSERT_NO_FATAL_FAILURE(Store(cache, 0, other));
        ASSERT_NO_FATAL_FAILURE(Store(cache, 1, torn));
        EXPECT_EQ(cache.RestoreZmdtSnap(&count).value, StatusCode::NotFound);
        EXPECT_EQ(Snap(cache).value, StatusCode::NotFound);
    });
}

// A snapshot whose build waits, at its first report to the background
// scheduler, longer than its walk may take: the scheduler's queue is held
// meanwhile.
StatusCode SnapHeldPastItsMinute(ZoneMetaDataTracker& cache)
{
    constexpr double kScale = 50; // the minute passes in 1.2 s
    vx::clockScaleSet(kScale);
    BgSched* scheduler = BgSched::GetInstance();
    BgSched::BackgroundProcess process(BgSched::BGP_ID_ZMDT_SNAP, "ZMDTSnap");
    process.Group().join();
    scheduler->start(&process, false, nullptr);
    std::atomic<bool> held{false};
    threadtest::Runner holder("tQueueHolder", 100, [&] {
        LockObject::ExclusiveLockInstance hold(&scheduler->queue.queueLock);
        held = true;
        vx::taskDelay(90 * vx::sysClkRateGet());
    });
    EXPECT_TRUE(testwait::eventually([&] { return held.load(); }));
    bool created = false;
    const StatusCode status = cache.CreateZmdtSnap(process, nullptr, created, false);
    holder.Join();
    scheduler->stop(&process, true, true, nullptr);
    process.Group().leave();
    vx::clockScaleSet(1);
    return status;
}

TEST_F(ZmdtSnapshotTest, AFailedBuildWritesNothing)
{
    OnPack([](ZoneMetaDataTracker& cache) {
        ReadRetained(cache, 3, 0, 8);
        ASSERT_EQ(Snap(cache).value, StatusCode::Success);
        for (UINT32 range = 1; range <= 200; ++range) {
            ReadRetained(cache, 4, 8 * range, 8);
        }
        EXPECT_EQ(SnapHeldPastItsMinute(cache).value, StatusCode::RetryRequest);
        EXPECT_EQ(Generation(cache, 0), 4u);
        EXPECT_EQ(Generation(cache, 1), 3u) << "the previous snapshot stays newest";
        EXPECT_EQ(Show(cache, 2), "3:0:8\n");
        EXPECT_EQ(Show(cache, 1), "") << "list 1 is as it was";
    });
}

TEST_F(ZmdtSnapshotTest, PausedCreatesNothingAndEraseFreesTheArea)
{
    OnPack([](ZoneMetaDataTracker& cache) {
        ReadRetained(cache, 3, 0, 8);
        {
            ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
            bZmdtSnapPeriodic = false;
        }
        UINT32 count = 7;
        bool created = true;
        EXPECT_EQ(Snap(cache, &count, &created).value, StatusCode::Success);
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(created);
        EXPECT_FALSE(cache.IsZmdtSnapAvailable()) << "no area made";
        bZmdtSnapPeriodic = true;
        ASSERT_EQ(Snap(cache).value, StatusCode::Success);
        ASSERT_EQ(cache.EraseZmdtSnap().value, StatusCode::Success);
        EXPECT_FALSE(cache.IsZmdtSnapAvailable());
        EXPECT_EQ(cache.RestoreZmdtSnap(&count).value, StatusCode::NotFound);
        // Made again from its first generations.
        ASSERT_EQ(Snap(cache, &count, &created).value, StatusCode::Success);
        EXPECT_TRUE(created);
        EXPECT_EQ(Generation(cache, 0), 4u);
        EXPECT_EQ(Generation(cache, 1), 3u);
    });
}

TEST_F(ZmdtSnapshotTest, TheThreadSnapsHourlyOnlyAfterHostRequests)
{
    OnPack([](ZoneMetaDataTracker& cache) {
        ReadRetained(cache, 3, 96, 8);
        // A loaded pack at full power, as the second load stage leaves it.
        SystemManager::GetInstance()->mDiskPackLoaded = true;
        DiskPowerManager::GetInstance()->SetSystemState(DiskPowerManager::kFullPower);
        ASSERT_GE(SpawnZmdtSnapThread(), 0);
        // An hour of board time in about 36 seconds. No faster: a journal
        // spill that outlasts a minute of board time power-cycles its
        // slot, and on a loaded host a spill can take a few hundred ms.
        vx::clockScaleSet(100);
        const auto checked = [&] { return cache.mLastSnapCheckTime != 0; };
        ASSERT_TRUE(testwait::eventually(checked, std::chrono::seconds(120)));
        EXPECT_FALSE(cache.IsZmdtSnapAvailable()) << "no host request yet";
        const UINT32 firstCheck = cache.mLastSnapCheckTime;
        HRManager::GetInstance()->hostRequestsReceived += 1;
        const auto checkedAgain = [&] { return cache.mLastSnapCheckTime != firstCheck; };
        ASSERT_TRUE(testwait::eventually(checkedAgain, std::chrono::seconds(120)));
        vx::clockScaleSet(1);
        EXPECT_GE(cache.mLastSnapCheckTime - firstCheck, 3600u);
        EXPECT_TRUE(cache.IsZmdtSnapAvailable());
        EXPECT_GE(cache.mLastSnapCroCount, 1u);
        EXPECT_EQ(Show(cache, 2), "3:96:8\n");
    });
}

} // namespace
