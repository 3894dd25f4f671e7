// The hot-zone hints over a real pack: which listed entries count a window
// (the zone checks go to the zone manager), the host sector and window of
// a CAT sector, the walk of a list in its ring order, and the requests the
// defragmenter gets, with the last 8 windows left out.
#include "ixo/zonetable/HotZoneHints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/rangecache/HotZoneTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ScriptedRandom.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZmdtSnapSupport.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using Lookup = HotZoneHints::PopulateBfcLookup_t;
using Window = TargetedDefragStart;
using Counts = std::map<Window, UINT64>;
using scriptedrandom::play;

constexpr UINT64 kGiB = 1ull << 21; // sectors
constexpr UINT32 kCatLun = 5;
// 4 KiB clusters: 8 sectors, so a CAT sector maps 8 x 73 = 584 host sectors.
constexpr UINT32 kClusterBits = 12;
constexpr UINT64 kSectorsPerCatSector = 8 * 73;

int alwaysSampled() { return 0; }

Counts counted(const HotZoneHints::WindowCounter& counter)
{
    return Counts(counter.Held().begin(), counter.Held().end());
}

std::vector<Defragmenter::TargetedDefrag> requestsSince(size_t before)
{
    const auto all = Defragmenter::GetInstance()->TargetedDefragRequests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

// The CAT's zones as a LUN with CAT would have them: the CAT has none yet.
// Geometry and requests are the system's own.
class CatZones : public HotZoneNeighbours {
public:
    explicit CatZones(std::vector<Lookup> zones) : mZones(std::move(zones)), mSystem(hotZoneNeighbours())
    {
        Registered<HotZoneNeighbours>::Set(this);
    }
    ~CatZones() override { Registered<HotZoneNeighbours>::Set(&mSystem); }
    CatZones(const CatZones&) = delete;
    CatZones& operator=(const CatZones&) = delete;

    void PopulateBfcSetup(PopulateBfcLookup_t*& table, unsigned long& count) override
    {
        count = mZones.size();
        table = static_cast<Lookup*>(malloc(count * sizeof(Lookup)));
        memcpy(static_cast<void*>(table), mZones.data(), count * sizeof(Lookup));
    }
    UINT64 HostSectorsPerCatSector() override { return mSystem.HostSectorsPerCatSector(); }
    void PutTargetedDefrag(UINT32 lun, UINT64 start, UINT64 end, UINT32 flags) override
    {
        mSystem.PutTargetedDefrag(lun, start, end, flags);
    }

private:
    std::vector<Lookup> mZones;
    HotZoneNeighbours& mSystem;
};

// In a child, on a new pack of four 2 TB disks: zone 2 (a metadata zone,
// never sampled), `metadata` and `noCat` metadata zones, `data` a data
// zone; the pack's clusters of 8 sectors; its Zone-0 table and the
// system's zone metadata cache.
class HotZoneHintsTest : public ::testing::Test {
protected:
    void OnPack(const std::function<void()>& body)
    {
        regionstack::RegionStack stack;
        childtest::passesInChild(
            [&] {
                threadtest::runOnThread("tHintsTest", 100, [&] {
                    ASSERT_TRUE(databufferpools::poolsReady());
                    ASSERT_NO_FATAL_FAILURE(stack.start());
                    ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
                    ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
                    ASSERT_NO_FATAL_FAILURE(layZones());
                    ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
                    SystemDrivePackInfo.SetClusterSizeBits(kClusterBits);
                    ReentrantLockObject::LockInstance hold(&zmdtSnapLock()); // as the snapshot holds it
                    body();
                    scriptedrandom::expectAllDrawn();
                });
            },
            std::chrono::seconds(300));
    }

    void layZones()
    {
        unsigned long zone = 0;
        ZoneLayout layout;
        const auto add = [&](UINT32 flags, unsigned long& number) {
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {0, 1}, number, flags).value, StatusCode::Success);
        };
        ASSERT_NO_FATAL_FAILURE(add(Entry::MetadataFlag, zone));
        ASSERT_EQ(zone, 2u);
        ASSERT_NO_FATAL_FAILURE(add(Entry::MetadataFlag, metadata));
        ASSERT_NO_FATAL_FAILURE(add(0, data));
        ASSERT_NO_FATAL_FAILURE(add(Entry::MetadataFlag, noCat));
        // Sorted by zone, zone 2 with CAT too: it is skipped all the same.
        lookup = {{2, 1, 0, 0}, {UINT32(metadata), kCatLun, 4, 1ull << 30}, {UINT32(data), 6, 0, 0}};
    }

    unsigned long metadata = 0;
    unsigned long data = 0;
    unsigned long noCat = 0;
    std::vector<Lookup> lookup;
};

TEST_F(HotZoneHintsTest, AnEntryCountsTheWindowOfTheHostPageItsFirstCatEntryMaps)
{
    OnPack([&] {
        struct Case {
            const char* what;
            UINT32 zone;
            UINT32 sector;
            std::vector<int> draws;
            Counts counts;
        };
        const UINT32 m = UINT32(metadata);
        // Sector s of the CAT zone maps from host sector 2^30 + 584 s.
        const UINT32 lastInFirstWindow = UINT32((kGiB - 1) / kSectorsPerCatSector);
        const Case cases[] = {
            {"sector 2: host sector 2^30 + 1168", m, 2, {0}, {{{kCatLun, 1ull << 30}, 1}}},
            {"a draw with its low bits clear", m, 0, {4}, {{{kCatLun, 1ull << 30}, 1}}},
            {"the window's last CAT sector", m, lastInFirstWindow, {0}, {{{kCatLun, 1ull << 30}, 1}}},
            {"the next window", m, lastInFirstWindow + 1, {0}, {{{kCatLun, (1ull << 30) + kGiB}, 1}}},
            {"not sampled", m, 2, {1}, {}},
            {"not sampled either", m, 2, {6}, {}},
            {"zone 0", 0, 2, {}, {}},
            {"zone 1", 1, 2, {}, {}},
            {"zone 2", 2, 2, {}, {}},
            {"no zone", 0xFFFFFFFF, 2, {}, {}},
            {"a data zone with CAT", UINT32(data), 2, {0}, {}},
            {"a metadata zone without CAT", UINT32(noCat), 2, {0}, {}},
            {"a zone not in the table", 900, 2, {0}, {}},
        };
        for (const Case& test : cases) {
            HotZoneHints hints(scriptedrandom::draw);
            HotZoneHints::WindowCounter counter(HotZoneHints::kCountedWindows, scriptedrandom::draw);
            play(test.draws);
            EXPECT_EQ(hints
                          .PopulateBfcUserPage(nullptr, 0, test.zone, test.sector * 512, lookup.data(),
                                               UINT32(lookup.size()), false, counter)
                          .value,
                      StatusCode::Success);
            EXPECT_EQ(counted(counter), test.counts) << test.what;
            scriptedrandom::expectAllDrawn();
        }
    });
}

TEST_F(HotZoneHintsTest, EachSnapshotTargetsTheMostFrequentWindowNotAmongTheLast8)
{
    OnPack([&] {
        const UINT32 m = UINT32(metadata);
        const UINT32 sectorsPerWindow = UINT32(kGiB / kSectorsPerCatSector) + 1;
        const auto inWindow = [&](UINT32 window) { return ZmdtSnapEntry::Make(m, window * sectorsPerWindow, 8); };
        // A wrapped ring of 8 slots: 3 to 7, then 0 and 1; slot 2 is not in
        // the list. Window 2 three times, 1 twice, 3 once (tied with the
        // unlisted slot's window 0, were that counted).
        std::vector<ZmdtSnapEntry> list = {inWindow(1),
                                           inWindow(3),
                                           inWindow(0),
                                           inWindow(2),
                                           inWindow(2),
                                           inWindow(1),
                                           ZmdtSnapEntry::Make(noCat, 0, 8),
                                           inWindow(2)};
        ZmdtSnapInfoHeader header{};
        header.maxEntries.Set(8);
        header.headEntry.Set(2);
        header.tailEntry.Set(3);
        const auto windowStart = [&](UINT32 window) { return (1ull << 30) + window * kGiB; };
        const auto request = [&](UINT32 window) {
            return Defragmenter::TargetedDefrag{kCatLun, windowStart(window), windowStart(window) + 1, 0};
        };

        HotZoneHints hints(alwaysSampled);
        CatZones cat(lookup);
        const size_t before = Defragmenter::GetInstance()->TargetedDefragRequests().size();
        std::string printed;
        {
            testconsole::StdoutCapture console;
            ZmdtSnapInfoHeader empty = header;
            empty.tailEntry.Set(2); // head = tail: no entries
            (void)hints.PopulateBFCAndTargetDefrag(nullptr, list.data(), &empty);
            for (int snapshot = 0; snapshot < 4; ++snapshot) {
                (void)hints.PopulateBFCAndTargetDefrag(nullptr, list.data(), &header); // always Success
            }
            printed = console.text();
        }
        // Nothing from the empty list; once every listed window was
        // targeted, none is left to ask for.
        EXPECT_EQ(requestsSince(before), (std::vector{request(2), request(1), request(3)}));
        testconsole::expectInOrder(printed, {"PopulateBFCAndTargetDefrag: BFC is NOT loaded\n",
                                             "Scheduling ZMDT-prefer-retain-list-based targeted defrag of LUN 5 HLBA "
                                             "0x40400000 (count 3)\n",
                                             "HLBA 0x40200000 (count 2)\n", "HLBA 0x40600000 (count 1)\n"});
        EXPECT_TRUE(hints.RecentWindows().contains({kCatLun, windowStart(3)}));
        EXPECT_FALSE(hints.RecentWindows().contains({kCatLun, windowStart(0)}));
    });
}

TEST_F(HotZoneHintsTest, HotListsTheCountedZonesAndThenThePreviousOnesRankedAnew)
{
    OnPack([&] {
        ZoneMetaDataTracker& cache = *SystemManager::GetInstance()->pMetaDataTracker;
        HotZoneHints hints;
        // Before any snapshot: nothing counted, nothing printed.
        std::ostringstream none;
        EXPECT_EQ(hints.Hot(0, nullptr, none), -1);
        EXPECT_EQ(none.str(), "");

        // Zone `noCat` holds three of the four ranges, `metadata` one.
        for (UINT64 sector : {0, 8, 16}) {
            ASSERT_NO_FATAL_FAILURE(zmdtsnaptest::ReadRetained(cache, UINT32(noCat), sector, 8));
        }
        ASSERT_NO_FATAL_FAILURE(zmdtsnaptest::ReadRetained(cache, UINT32(metadata), 0, 8));
        ASSERT_EQ(zmdtsnaptest::Snap(cache).value, StatusCode::Success);
        // The failed query before left no previous rows to re-rank.
        std::ostringstream first;
        EXPECT_EQ(hints.Hot(0, nullptr, first), 0);
        const std::string hottest = "zone=" + std::to_string(noCat) + ", heat=";
        const std::string next = "zone=" + std::to_string(metadata) + ", heat=";
        testconsole::expectInOrder(first.str(), {" new hot metadata zones:\n", next, hottest});
        EXPECT_EQ(first.str().find("old"), std::string::npos) << first.str();

        std::ostringstream second;
        EXPECT_EQ(hints.Hot(0, nullptr, second), 0);
        testconsole::expectInOrder(second.str(), {" new hot metadata zones:\n", next, hottest, "\n\n",
                                                  "Retrieved 20 old hot metadata zones:\n", "  old[0]: zone="});
        // The previous rows come back with their ranks of now.
        const std::string rows = first.str().substr(first.str().find('\n') + 1);
        std::string renamed = rows;
        for (size_t at = 0; (at = renamed.find("now[", at)) != std::string::npos;) {
            renamed.replace(at, 4, "old[");
        }
        EXPECT_NE(second.str().find(renamed), std::string::npos) << second.str();
    });
}

TEST(HotZoneHints, TiedWindowsGoToTheDefragmenterInWindowOrder)
{
    ASSERT_TRUE(databufferpools::poolsReady());
    HotZoneHints hints;
    HotZoneHints::WindowCounter counter(HotZoneHints::kCountedWindows);
    for (const Window& window : {Window{2, 0}, Window{1, 2 * kGiB}, Window{1, kGiB}, Window{3, 0}}) {
        for (int n = 0; n < 3; ++n) {
            counter.add(window);
        }
    }
    counter.add(Window{3, 0});
    const size_t before = Defragmenter::GetInstance()->TargetedDefragRequests().size();
    hints.ScheduleZMDTDefrag(counter);
    EXPECT_EQ(requestsSince(before), (std::vector<Defragmenter::TargetedDefrag>{{3, 0, 1, 0}}));
    // Without the count of 4, the lowest LUN, then the lowest sector.
    HotZoneHints::WindowCounter tied(HotZoneHints::kCountedWindows);
    for (const Window& window : {Window{2, 0}, Window{1, 2 * kGiB}, Window{1, kGiB}}) {
        tied.add(window);
    }
    hints.ScheduleZMDTDefrag(tied);
    hints.ScheduleZMDTDefrag(HotZoneHints::WindowCounter(HotZoneHints::kCountedWindows)); // none held: no request
    EXPECT_EQ(requestsSince(before), (std::vector<Defragmenter::TargetedDefrag>{{3, 0, 1, 0}, {1, kGiB, kGiB + 1, 0}}));
}

} // namespace
