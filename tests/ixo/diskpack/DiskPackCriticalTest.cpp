// The critical-disk map over a loaded pack on real disks (the region
// stack): what the zone manager answers becomes the map and, by slot, the
// metadata journal's; a critical disk found missing by a recomputation, a
// transfer or a flush reboots the unit through the system manager.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/PackZones.h"
#include "ixo/foundation/Registration.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::passesInChild;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSmallDisk = 1ull << 24;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

// The zone manager's answers as a test sets them: which of the asked
// disks a zone-table walk finds critical, its cached answer, and the disks
// that hold the only zone-table copy left.
class ZoneAnswers : public Registration<PackZones> {
public:
    UINT32 walk = 0;
    UINT32 cached = 0;
    UINT32 onlyZoneTableCopy = 0;

    UINT32 AreDisksCritical(UINT32 disks, bool, bool, bool, IOTracker&, BgSched::BackgroundProcess*) override
    {
        return disks & walk;
    }
    UINT32 GetCachedCriticalDisksForZones() override { return cached; }
    bool IsZisCriticalDisk(UINT16 ld, bool, IOTracker&) override { return (onlyZoneTableCopy & (1U << ld)) != 0; }
};

// Logical disk n in slot n of three.
std::vector<regionstack::Disk> threeDisks() { return {{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}}; }

// `body` on a pack with logical disk 0 in slot 1, 1 in slot 0 and 2 in slot
// 2: formed in a first stage, its first two disks then swap bays.
void playOnCrossedPack(const std::function<void()>& body)
{
    regionstack::Stages stages;
    stages.run(1, [&] { regionstack::keepNewPack(stages, threeDisks()); });
    stages.swapDisks(0, 1);
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        body();
    });
}

void recompute(bool useCache)
{
    threadtest::runOnThread("tCritTest", 100, [&] {
        IOTracker iot(IOTracker::READ);
        pack().updateCriticalDiskMap(iot, false, useCache, nullptr);
    });
}

TEST(DiskPackCritical, TheMapFollowsTheZoneManagerAndTheJournalLearnsOnlyChangesBySlot)
{
    playOnCrossedPack([&] {
        ZoneAnswers zones;
        J2Manager& journal = *J2Manager::GetInstance();
        const UINT32 untold = 0x3F;
        const struct {
            const char* name;
            UINT32 walk, cached, onlyCopy;
            bool useCache;
            UINT32 map, journalSlots;
        } cases[] = {
            {"nothing critical: unchanged", 0, 0, 0, false, 0, untold},
            {"the walk's answer", 0b101, 0, 0, false, 0b101, 0b110},
            {"the same again: unchanged", 0b101, 0, 0, false, 0b101, untold},
            {"the cache, and the only zone-table copy beside it", 0b111, 0b001, 0b010, true, 0b011, 0b011},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            zones.walk = c.walk;
            zones.cached = c.cached;
            zones.onlyZoneTableCopy = c.onlyCopy;
            journal.updateCriticalDiskMap(untold);
            recompute(c.useCache);
            EXPECT_EQ(pack().getCriticalDiskMap(), c.map);
            EXPECT_EQ(journal.criticalSlots(), c.journalSlots);
        }
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(pack().getNumberOfCriticalDisks(iot), 2u);
    });
}

// The disk in a slot pulled and gone from the pack's record, without the
// removal's own reboot for a critical disk: what finds it missing next is
// under test.
void pullFromPack(RegionStack& stack, unsigned slot)
{
    stack.disks().pull(slot);
    regionstack::dropFromPackRecord(slot);
}

// Logical disk 2 critical, its disk pulled, then the call that finds it
// missing: the unit reboots with the reporter's reason. A child replays
// the test from the top, so each case is a test of its own.
void expectRebootWhenFound(const std::function<void()>& find, const std::string& report, const std::string& reporter)
{
    RegionStack stack(threeDisks());
    const childtest::Outcome child = childtest::inChild([&] {
        startOnProcessThread(stack);
        ZoneAnswers zones;
        zones.walk = 0b100;
        recompute(false);
        EXPECT_EQ(pack().getCriticalDiskMap(), 0b100u);
        pullFromPack(stack, 2);
        find();
        return 0; // not reached: the reboot ends the process
    });
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    EXPECT_NE(child.output.find(report), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("Loaded diskpack has become non-viable. Reporter is " + reporter + "'"),
              std::string::npos)
        << child.output;
}

const char* const kTransferReport = "DPM::rebootIfCritical: LD #2 IS CRITICAL AND MISSING REBOOTING";

TEST(DiskPackCritical, ARecomputationThatFindsACriticalDiskMissingReboots)
{
    expectRebootWhenFound([] { recompute(false); },
                          "DPM::updateCriticalDiskMap: LD #2 is CRITICAL and missing, REBOOTING", "DPM update crit");
}

TEST(DiskPackCritical, ABatchWithARequestForAMissingCriticalDiskReboots)
{
    expectRebootWhenFound(
        [] {
            threadtest::runOnThread("tCritTest", 100, [] {
                IOTracker iot(IOTracker::READ);
                DataWindow window(4096, 0, 4096);
                _IORequest request{};
                request.ld = 2;
                request.window = &window;
                request.status = StatusCode::Success;
                (void)pack().readDataParallel(&request, 1, iot);
            });
        },
        kTransferReport, "DPM");
}

TEST(DiskPackCritical, ASetFlushOfAMissingCriticalDiskReboots)
{
    expectRebootWhenFound(
        [] {
            threadtest::runOnThread("tCritTest", 100, [] {
                IOTracker iot(IOTracker::READ);
                (void)pack().flushSpecificDisks(0x7, iot);
            });
        },
        kTransferReport, "DPM");
}

// A missing disk that is not critical is left to the error and hot-plug paths.
TEST(DiskPackCritical, AMissingDiskThatIsNotCriticalChangesNothing)
{
    RegionStack stack(threeDisks());
    passesInChild([&] {
        startOnProcessThread(stack);
        ZoneAnswers zones;
        zones.walk = 0b001;
        recompute(false);
        pullFromPack(stack, 2);
        threadtest::runOnThread("tCritTest", 100, [] {
            IOTracker iot(IOTracker::READ);
            EXPECT_EQ(pack().flushSpecificDisks(0x7, iot).value, StatusCode::Success);
            ExtendingLockObject::SharedLockInstance hold(&pack().GetPackLock(), iot);
            pack().rebootIfCritical(2);
        });
        recompute(false);
        EXPECT_EQ(pack().getCriticalDiskMap(), 0b001u);
    });
}

} // namespace
